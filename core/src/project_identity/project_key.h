#pragma once

#include <memory>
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
/// Within a `GitLookupScope`, each directory is examined once.
std::optional<ProjectKey> resolve_project_key(TextView cwd, TextView repo_url = std::nullopt);

struct GitLookups;

/// Gives the thread, while it lives, a cache of the keys derived for directories and of what each was derived from,
/// so that a call reads the repositories' configuration afresh, examines each directory once and can record what it
/// derived. What one call derives is its own: the scopes of other calls, on other threads, neither see nor clear it.
/// A scope inside another shares the outer one's cache. Without a scope, each key is derived anew and nothing is kept.
class GitLookupScope {
 public:
  GitLookupScope();
  ~GitLookupScope();
  GitLookupScope(const GitLookupScope&) = delete;
  GitLookupScope& operator=(const GitLookupScope&) = delete;

 private:
  std::unique_ptr<GitLookups> own_;
};

/// What each directory's key was derived from, for every directory that the thread's scope has examined.
std::vector<std::pair<std::string, GitInputs>> derived_directory_inputs();

/// How good a key of this stored method is: 3 for "remote", 2 for "inherited", 1 for "path" and otherwise 0.
int project_key_method_rank(TextView method);
/// The same as an SQL expression over two columns; a NULL key ranks 0.
std::string project_key_rank(std::string_view key_column, std::string_view method_column);

}  // namespace zarvick
