#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record.h"
#include "base/text.h"
#include "project_identity/git_inputs.h"

// A project key groups the sessions of one project, across clones and worktrees where its remote is known.
// Nothing here runs git or fails, and any thread may call it.

namespace zarvick {

enum class ProjectKeyMethod {
  Remote,     ///< "host/owner/repository", from a git remote URL.
  Path,       ///< The working directory, trimmed and otherwise as it was given.
  Inherited,  ///< An ancestor session's key.
};
ENUM_NAMES(ProjectKeyMethod, "remote", "path", "inherited")

struct ProjectKey {
  std::string key;
  ProjectKeyMethod method = ProjectKeyMethod::Path;

  bool operator==(const ProjectKey&) const = default;
};

/// The remote key of `repo_url`, else that of the origin of the repository around `cwd`, else the path key of `cwd`.
/// Each directory is examined once until `clear_git_identity_cache`.
std::optional<ProjectKey> resolve_project_key(TextView cwd, TextView repo_url = std::nullopt);

/// Makes the whole process read the repositories' configuration afresh.
void clear_git_identity_cache();

/// What each directory's key was derived from, for every directory examined since the cache was last cleared.
std::vector<std::pair<std::string, GitInputs>> derived_directory_inputs();

/// How good a key of this stored method is: 3 for "remote", 2 for "inherited", 1 for "path" and otherwise 0.
int project_key_method_rank(TextView method);
/// The same as an SQL expression over two columns; a NULL key ranks 0.
std::string project_key_rank(std::string_view key_column, std::string_view method_column);

}  // namespace zarvick
