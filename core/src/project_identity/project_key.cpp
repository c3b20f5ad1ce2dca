/*
 * Chooses the project key for a working directory and repository URL. A usable URL settles it
 * without touching the file system; otherwise the directory is examined, through the thread's
 * cache when a `GitLookupScope` is alive. The cache keeps two maps, the derived keys and the
 * inputs behind them, and `derived_directory_inputs` hands out a copy of the second.
 */
#include "project_identity/project_key.h"

#include <fmt/core.h>

#include <map>

#include "base/environment.h"
#include "project_identity/git_identity.h"
#include "project_identity/git_inputs.h"
#include "project_identity/remote_url.h"

namespace zarvick {
namespace {

/// Records in `inputs` what the key is derived from.
ProjectKey derive_git_project_identity(std::string_view directory, GitInputs& inputs) {
  // The assignment must come before the recording starts, as it replaces the whole record and
  // would discard any probes already noted.
  inputs = begin_git_inputs(directory);
  const GitInputsRecording recording(inputs);
  return read_git_project_identity(directory);
}

}  // namespace

struct GitLookups {
  std::map<std::string, ProjectKey, std::less<>> keys;
  std::map<std::string, GitInputs, std::less<>> inputs;
};

namespace {

thread_local GitLookups* thread_lookups = nullptr;

ProjectKey looked_up_git_project_identity(std::string_view directory) {
  GitInputs inputs;
  if (!thread_lookups) return derive_git_project_identity(directory, inputs);
  auto& [keys, derived] = *thread_lookups;
  if (const auto known = keys.find(directory); known != keys.end()) return known->second;
  ProjectKey key = derive_git_project_identity(directory, inputs);
  derived.insert_or_assign(std::string(directory), std::move(inputs));
  return keys.emplace(directory, std::move(key)).first->second;
}

/// A protected folder's key depends on the environment alone.
ProjectKey protected_folder_key(std::string_view directory) {
  // Only the inputs are kept, with no probes, since the key is just the directory's own text and
  // costs nothing to rebuild.
  if (thread_lookups) thread_lookups->inputs.insert_or_assign(std::string(directory), begin_git_inputs(directory));
  return ProjectKey{std::string(directory), ProjectKeyMethod::Path};
}

}  // namespace

std::optional<ProjectKey> resolve_project_key(TextView cwd, TextView repo_url) {
  if (repo_url) {
    // A URL that gives no remote key, such as a local path, is passed over and the directory
    // decides.
    if (auto key = git_remote_project_key(*repo_url)) return ProjectKey{std::move(*key), ProjectKeyMethod::Remote};
  }
  const TextView directory = trimmed_non_empty(cwd);
  if (!directory) return std::nullopt;
  if (is_protected_home_folder(*directory)) return protected_folder_key(*directory);
  return looked_up_git_project_identity(*directory);
}

GitLookupScope::GitLookupScope() {
  // An inner scope leaves `own_` empty, and by that the destructor knows not to clear the outer
  // scope's cache.
  if (thread_lookups) return;
  own_ = std::make_unique<GitLookups>();
  thread_lookups = own_.get();
}

GitLookupScope::~GitLookupScope() {
  if (own_) thread_lookups = nullptr;
}

std::vector<std::pair<std::string, GitInputs>> derived_directory_inputs() {
  if (!thread_lookups) return {};
  return {thread_lookups->inputs.begin(), thread_lookups->inputs.end()};
}

// These numbers must match those in `project_key_rank`: updates of events compare a rank from here
// with one computed in SQL.
int project_key_method_rank(TextView method) {
  return method == "remote" ? 3 : method == "inherited" ? 2 : method == "path" ? 1 : 0;
}

std::string project_key_rank(std::string_view key_column, std::string_view method_column) {
  return fmt::format(
      "CASE WHEN {0} IS NULL THEN 0 WHEN {1} = 'remote' THEN 3 WHEN {1} = 'inherited' THEN 2 WHEN {1} = 'path' THEN 1 "
      "ELSE 0 END",
      key_column, method_column);
}

}  // namespace zarvick
