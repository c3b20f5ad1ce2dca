#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"

namespace zarvick {

/// The lines that a commit changed in one file. A binary file has no counts.
struct NumstatEntry {
  std::optional<int64_t> additions;
  std::optional<int64_t> deletions;
  std::string path;

  RECORD_FIELDS(additions, deletions, path)
};

/// Asks the `git` program about the repository around one directory. Every call waits for a child process.
class Git {
 public:
  /// Git at the top level of the working tree that contains `directory`.
  static Result<Git> at_toplevel_of(std::string_view directory);

  const std::string& toplevel() const { return directory_; }

  /// Git's output as text. Fails with git's own message when it does not succeed.
  Result<std::string> run(std::vector<std::string> arguments) const;
  /// The same, trimmed.
  Result<std::string> ask(std::vector<std::string> arguments) const;
  /// The same, as an absolute path.
  Result<std::string> ask_path(std::vector<std::string> arguments) const;

  /// Absent on a detached HEAD.
  std::optional<std::string> current_branch() const;
  Result<int64_t> commit_time_ms(const std::string& commit) const;
  Result<std::vector<std::string>> changed_files(const std::string& commit) const;
  Result<std::vector<NumstatEntry>> numstat(const std::string& commit) const;

 private:
  explicit Git(std::string_view directory) : directory_(directory) {}

  std::string directory_;
};

}  // namespace zarvick
