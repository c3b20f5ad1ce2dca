#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"

// Questions to the `git` program about the repository around a directory. Every call waits for a child process.

namespace zarvick {

/// The lines that a commit changed in one file. A binary file has no counts.
struct NumstatEntry {
  std::optional<int64_t> additions;
  std::optional<int64_t> deletions;
  std::string path;

  RECORD_FIELDS(additions, deletions, path)
};

/// Git's output as text. Fails with git's own message when it does not succeed. Git runs no program that the
/// repository's configuration names, such as a file-system monitor.
Result<std::string> run_git(const std::string& directory, std::vector<std::string> arguments);
/// The same, trimmed.
Result<std::string> ask_git(const std::string& directory, std::vector<std::string> arguments);

/// The top level of the working tree.
Result<std::string> git_toplevel(const std::string& directory);
/// Where git keeps a file such as "hooks/post-commit".
Result<std::string> git_path(const std::string& directory, const std::string& name);
/// Absent on a detached HEAD.
std::optional<std::string> git_current_branch(const std::string& directory);

Result<int64_t> git_commit_time_ms(const std::string& directory, const std::string& commit);
Result<std::vector<std::string>> git_changed_files(const std::string& directory, const std::string& commit);
Result<std::vector<NumstatEntry>> git_numstat(const std::string& directory, const std::string& commit);

}  // namespace zarvick
