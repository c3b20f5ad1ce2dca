#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_identity/git_config_syntax.h"

namespace zarvick {

/// Where a repository keeps its files. The two differ in a linked worktree.
struct GitDirectories {
  std::string git;
  std::string common;
};

/// Entries in the order in which git reads them.
using GitConfig = std::vector<GitConfigEntry>;

/// A small file of git's own, such as "HEAD", a ".git" file or "commondir": its text, or nothing when it cannot be
/// read, is no UTF-8 or is longer than any that git writes.
std::optional<std::string> read_small_git_file(std::string_view path);

/// What git would apply to the repository: the system's, the user's, the repository's and the worktree's files, with
/// those they include. A file that cannot be read adds nothing.
GitConfig load_git_config(const GitDirectories& repository);

}  // namespace zarvick
