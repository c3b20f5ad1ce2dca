#pragma once

#include <optional>
#include <string>

#include "project_identity/project_key.h"

namespace zarvick {

/// The columns of a `sessions` row that its project key comes from and goes to.
struct StoredIdentity {
  std::optional<std::string> cwd;
  std::optional<std::string> repo_url;
  std::optional<std::string> project_key;
  std::optional<std::string> project_key_method;

  RECORD_FIELDS(cwd, repo_url, project_key, project_key_method)

  bool has_key(ProjectKeyMethod method) const { return project_key && project_key_method == name_of(method); }
  std::optional<ProjectKey> derive_key() const { return resolve_project_key(cwd, repo_url); }
};

}  // namespace zarvick
