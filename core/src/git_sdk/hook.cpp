#include "git_sdk/hook.h"

#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "base/time.h"
#include "git_sdk/git.h"
#include "git_sdk/pr_url.h"

namespace zarvick {
namespace {

constexpr std::string_view MARKER = "# zarvick SDK hook";
constexpr std::string_view LAUNCHER_NAME = "zarvick-post-commit.mjs";
constexpr std::string_view BACKUP_NAME = "post-commit.before-zarvick";
constexpr uint64_t MAX_OWN_HOOK_BYTES = 64 << 10;
// gh asks a server; one that never answers must not hold up the installation, nor one that never stops writing.
constexpr std::chrono::seconds GH_TIMEOUT{10};
constexpr size_t GH_OUTPUT_LIMIT = 1 << 20;

std::optional<std::string> find_pr_url(const std::string& repo) {
  const auto configured = ask_git(repo, {"config", "--get", "zarvick.pr-url"});
  if (configured && !configured->empty()) return *configured;
  const auto answer = run_command({.arguments = {"gh", "pr", "view", "--json", "url", "--jq", ".url"},
                                   .directory = repo,
                                   .environment = {{"GH_PROMPT_DISABLED", "1"}},
                                   .timeout = GH_TIMEOUT,
                                   .output_limit = GH_OUTPUT_LIMIT});
  if (!answer || !answer->succeeded() || !is_valid_utf8(answer->out)) return std::nullopt;
  return owned(trimmed_non_empty(answer->out));
}

/// The hook may run from any directory and long after this call, so it gets nothing left to resolve.
Result<GitLinkOptions> pin_options(GitLinkOptions options) {
  options.repo = TRY(git_toplevel(options.repo));
  options.db_path = utf8_lossy(TRY(canonical_path(options.db_path)));
  options.source = TRY(resolve_link_session(options));
  if (!options.pr_url) options.pr_url = find_pr_url(options.repo);
  if (options.pr_url) TRY(check_pr_url(*options.pr_url));
  return options;
}

/// Where a directory is, or will be once it is created.
Result<std::string> resolve_directory(std::string_view directory) {
  for (TextView existing = directory; existing; existing = parent_path(*existing)) {
    if (!path_exists(*existing)) continue;
    const std::string_view missing = strip_path_prefix(directory, *existing).value_or("");
    return absolute_normalized_path(join_path(TRY(canonical_path(*existing)), missing));
  }
  return std::string(directory);
}

Result<std::string> canonical_git_directory(const std::string& repo, const char* option) {
  return canonical_path(join_path(repo, TRY(ask_git(repo, {"rev-parse", option}))));
}

Result<void> check_hooks_are_not_shared(const std::string& repo, std::string_view hooks_directory) {
  const std::string common = TRY(canonical_git_directory(repo, "--git-common-dir"));
  const std::string hooks = TRY(resolve_directory(hooks_directory));
  if (path_starts_with(hooks, common)) {
    if (TRY(canonical_git_directory(repo, "--git-dir")) == common) return {};
    return fail(
        "this is a linked Git worktree and its hooks are shared with the main worktree; install from the main "
        "worktree, or set a worktree-local core.hooksPath first");
  }
  if (path_starts_with(hooks, TRY(canonical_path(repo)))) return {};
  return fail(
      "Git uses an external shared core.hooksPath; refusing to change another repository's hooks. Configure a "
      "repository-local hooks directory first");
}

/// Replaces the name itself. A hooks directory inside the working tree can hold checked-in links, and writing through
/// one would overwrite whatever it points at.
Result<void> replace_file(const std::string& path, std::string_view bytes, std::optional<uint32_t> permissions = {}) {
  const std::string temporary = fmt::format("{}.tmp.{}.{}", path, process_id(), current_time_ns());
  auto replaced = write_new_file(temporary, bytes);
  if (replaced && permissions) replaced = set_permissions(temporary, *permissions);
  if (replaced) replaced = rename_file(temporary, path);
  if (!replaced) (void)remove_file(temporary);
  return replaced;
}

/// A hook longer than ours is not ours, and need not be read to its end to tell.
bool is_foreign_hook(std::string_view hook) {
  const auto text = read_file(hook, MAX_OWN_HOOK_BYTES + 1);
  if (!text) return !text.error().is(ErrorKind::NotFound);
  return !text->empty() && (text->size() > MAX_OWN_HOOK_BYTES || !text->contains(MARKER));
}

Result<void> move_foreign_hook_aside(std::string_view hook, std::string_view backup) {
  if (!is_foreign_hook(hook)) return {};
  if (path_exists(backup)) return fail("hook backup already exists; refusing to overwrite it");
  return rename_file(hook, backup);
}

std::string shell_quote(std::string_view word) { return "'" + replace_all(word, "'", R"('\'')") + "'"; }

std::string launcher_module(const GitLinkOptions& options, std::string_view module_specifier) {
  return fmt::format("import {{ linkGitCommit }} from {};\nawait linkGitCommit({});\n", json::to_text(module_specifier),
                     json::to_text(options));
}

/// A failure to link never changes the hook's exit status.
std::string hook_script(std::string_view runner, std::string_view launcher, std::string_view backup) {
  const std::string prelude =
      path_exists(backup) ? shell_quote(backup) + " \"$@\"\nprevious_status=$?" : "previous_status=0";
  return fmt::format(
      "#!/bin/sh\n{}\n{}\n{} {} || echo 'zarvick: commit linkage failed' >&2\nexit \"$previous_status\"\n", MARKER,
      prelude, shell_quote(runner), shell_quote(launcher));
}

}  // namespace

Result<InstalledHook> install_commit_hook(GitLinkOptions options, std::string_view runner,
                                          std::string_view module_specifier) {
  options = TRY(pin_options(std::move(options)));
  const std::string hook = TRY(git_path(options.repo, "hooks/post-commit"));
  const TextView directory = parent_path(hook);
  if (!directory) return fail("missing hook parent");
  TRY(check_hooks_are_not_shared(options.repo, *directory));

  const std::string launcher = join_path(*directory, LAUNCHER_NAME);
  const std::string backup = join_path(*directory, BACKUP_NAME);
  TRY(create_directories(*directory));
  TRY(replace_file(launcher, launcher_module(options, module_specifier)));
  TRY(move_foreign_hook_aside(hook, backup));
  TRY(replace_file(hook, hook_script(runner, launcher, backup), 0755));
  return InstalledHook{hook, options.pr_url};
}

}  // namespace zarvick
