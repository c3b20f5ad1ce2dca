#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

// What the key of a directory was derived from: the environment, each file or directory that was looked at as it then
// stood, and where each path that was resolved led. While all of these hold, the directory's key is the same.

namespace zarvick {

/// One look at the file system. `seen` is what it found, or nothing when the path could not be resolved.
struct GitProbe {
  std::string path;
  bool resolved = false;
  std::optional<std::string> seen;

  RECORD_FIELDS(path, resolved, seen)
};

struct GitInputs {
  std::string environment;
  bool protected_folder = false;
  std::vector<GitProbe> probes;

  RECORD_FIELDS(environment, protected_folder, probes)
};

/// Records in `inputs` what this thread's derivations look at, while it lives.
class GitInputsRecording {
 public:
  explicit GitInputsRecording(GitInputs& inputs);
  ~GitInputsRecording();
  GitInputsRecording(const GitInputsRecording&) = delete;
  GitInputsRecording& operator=(const GitInputsRecording&) = delete;

 private:
  GitInputs* outer_;
};

/// Notes the status of a path that is about to be read or tested.
void note_git_input(std::string_view path);
/// Where the path leads, noted.
std::optional<std::string> noted_canonical_path(std::string_view path);

/// The inputs that a derivation of the directory starts with, before it looks at any file.
GitInputs begin_git_inputs(std::string_view directory);

/// Answers whether recorded inputs still hold. Each path is looked at once, however many directories name it.
class GitInputsCheck {
 public:
  bool still_hold(std::string_view directory, const GitInputs& inputs);

 private:
  /// By whether the path was resolved, and the path: what is there now.
  std::map<std::pair<bool, std::string>, std::optional<std::string>> now_;
};

}  // namespace zarvick
