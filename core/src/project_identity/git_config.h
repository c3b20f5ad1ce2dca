#pragma once

#include <string>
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

/// What git would apply to the repository: the system's, the user's, the repository's and the worktree's files, with
/// those they include. A file that cannot be read adds nothing.
GitConfig load_git_config(const GitDirectories& repository);

}  // namespace zarvick
