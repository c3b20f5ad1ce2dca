/*
 * Works out the directory that holds the sessions from the environment, and splits the path of a
 * session's CURRENT file into the ids and directory that the store reader starts from. The ids
 * depend on the root: one that is not the default adds its own label.
 */
#include "providers/mistral_vibe/roots.h"

#include "base/path.h"
#include "base/text.h"
#include "providers/kit/roots.h"
#include "providers/mistral_vibe/format.h"

namespace zarvick::mistral_vibe {
namespace {

constexpr size_t MAX_NATIVE_ID_BYTES = 128;

// The first character must be a letter or digit and dots are refused throughout, so neither ".."
// nor "-x" can serve as a session directory's name.
bool is_native_id(std::string_view name) {
  return !name.empty() && name.size() <= MAX_NATIVE_ID_BYTES && is_ascii_alphanumeric(name.front()) &&
         all_alphanumeric_or(name, "-_");
}

}  // namespace

// The save directory replaces the whole logs path, so VIBE_HOME has no effect on the root when
// both are set. A save directory of "~/x" becomes "x" under the home, and the root is then its
// "unified" folder.
PluginRoots default_roots(const Home& home) {
  const auto vibe_home = kit::non_empty_env(home, "VIBE_HOME");
  const auto save_directory = kit::non_empty_env(home, "VIBE_SESSION_LOGGING__SAVE_DIR");
  auto logs = save_directory.value_or(join_path(vibe_home.value_or(home.join(".vibe")), "logs/session"));
  if (const auto below_home = strip_path_prefix(logs, "~")) logs = home.join(*below_home);
  if (!is_absolute_path(logs)) {
    return {.root_error =
                "VIBE_INVALID_ROOT: relative Vibe roots depend on the Vibe process working directory; "
                "pass an explicit absolute provider root"};
  }
  const auto root = join_path(logs, "unified");
  return {.roots = {root}, .default_root = vibe_home || save_directory ? std::nullopt : std::optional(root)};
}

Result<SessionLocator> session_locator(const ProviderRoots& roots, std::string_view pointer_path) {
  const auto rooted = kit::split_at_root(roots, SOURCE, pointer_path, kit::RootChoice::Deepest);
  TRY(require(rooted.has_value(), "INVALID_PATH: outside Unified root"));
  TRY(require(rooted->matches({"*", POINTER_NAME}), "INVALID_PATH: expected <sessionId>/CURRENT"));
  const auto native_id = rooted->names.front();
  TRY(require(is_valid_utf8(native_id), "INVALID_ID: non-UTF8 session ID"));
  TRY(require(is_native_id(native_id), "INVALID_ID: unsupported session ID"));
  // The label keeps equal native ids under two roots apart. A native id cannot contain ':', so
  // "abc" and a labelled "…:abc" never collide.
  const auto prefix =
      kit::is_default_root(roots, SOURCE, rooted->root) ? "" : kit::hashed_root_label(rooted->root) + ':';
  return SessionLocator{.session_id = prefix + std::string(native_id),
                        .native_id = native_id,
                        .root = rooted->root,
                        .directory = *parent_path(pointer_path)};
}

}  // namespace zarvick::mistral_vibe
