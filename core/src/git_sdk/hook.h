#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "git_sdk/link_options.h"

namespace zarvick {

struct InstalledHook {
  std::string hook_path;
  std::optional<std::string> pr_url;  ///< The one given, or else found in git's configuration or through `gh`.

  RECORD_FIELDS(hook_path, pr_url)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

/// Installs a post-commit hook that links every later commit with these options. The hook runs any earlier one first,
/// and then `runner` on a launcher that imports `linkGitCommit` from `module_specifier`.
/// Refuses a hooks directory that other repositories or worktrees share.
Result<InstalledHook> install_commit_hook(GitLinkOptions options, std::string_view runner,
                                          std::string_view module_specifier);

}  // namespace zarvick
