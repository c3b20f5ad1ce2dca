// linkGitCommit and installGitHooks.

#include "checks.h"
#include "functions.h"
#include "git_sdk/hook.h"
#include "git_sdk/link.h"

namespace zarvick::binding {
namespace {

CodedResult<std::string> link_git_commit(std::string options_json) {
  constexpr auto CODE = NativeErrorCode::GitLinkFailed;
  const auto options = TRY(with_code(CODE, parse_git_link_options(options_json)));
  return with_code(CODE, link_session_commit(options));
}

CodedResult<std::string> install_git_hooks(std::string options_json, std::string runner, std::string module_specifier) {
  constexpr auto CODE = NativeErrorCode::GitHookFailed;
  const auto options = TRY(with_code(CODE, parse_git_link_options(options_json)));
  return json::to_text(TRY(with_code(CODE, install_commit_hook(options, runner, module_specifier))));
}

}  // namespace

void add_git_functions(Exports& exports) {
  exports.add_async("linkGitCommit", link_git_commit);
  exports.add_async("installGitHooks", install_git_hooks);
}

}  // namespace zarvick::binding
