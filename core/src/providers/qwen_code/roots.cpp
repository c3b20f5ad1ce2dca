/*
 * Settles which directory holds Qwen Code transcripts and derives a session's id from a
 * transcript's path. default_roots picks the directory from the environment or the home.
 * session_locator takes a path, checks that it has the expected shape under a root, and only then
 * hashes its project directory into the id.
 */
#include "providers/qwen_code/roots.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/roots.h"
#include "providers/qwen_code/format.h"

namespace zarvick::qwen_code {
namespace {

/// Qwen Code reads either kind of slash as a separator after a tilde, on every system.
std::string resolve_directory(const Home& home, std::string_view value) {
  const bool is_in_home = value == "~" || value.starts_with("~/") || value.starts_with("~\\");
  // Dropping only the tilde keeps the separator: "~\work" turns into the home path followed by
  // "/work". Other values keep their backslashes, and "~name" is not taken as a home path.
  const auto path = is_in_home ? home.path + replace_all(value.substr(1), "\\", "/") : std::string(value);
  // The base is the current directory, or the home when that cannot be read.
  return absolute_normalized_path(join_path(current_directory().value_or(home.path), path));
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  const auto value =
      first_present(kit::non_empty_env_text(home, "QWEN_RUNTIME_DIR"), kit::non_empty_env_text(home, "QWEN_HOME"));
  return {.roots = {join_path(value ? resolve_directory(home, *value) : home.join(".qwen"), "projects")}};
}

Result<std::string> session_locator(const ProviderRoots& roots, std::string_view path) {
  const auto rooted = kit::split_at_root(roots, SOURCE, path, kit::RootChoice::Deepest);
  if (!rooted) return LABEL.fail("INVALID_PATH: outside projects roots");
  if (!rooted->matches({"*", "chats", "*"})) return LABEL.fail("INVALID_PATH: expected project/chats/session.jsonl");
  const auto native_id = file_stem(path).value_or("");
  if (file_extension(path) != "jsonl" || !is_valid_utf8(native_id)) {
    return LABEL.fail("INVALID_PATH: invalid session filename");
  }
  // The project's directory is the root plus the first name below it, so files in the same chats
  // directory share one digest.
  const auto project = join_path(rooted->root, rooted->names.front());
  if (!is_valid_utf8(project)) return LABEL.fail("INVALID_PATH: non-UTF8 namespace");
  return fmt::format("{}:{}", kit::hashed_root_label(kit::portable_root_text(roots, project)), native_id);
}

}  // namespace zarvick::qwen_code
