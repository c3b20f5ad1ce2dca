/*
 * Works out a source's root directories from the environment and the home directory, then places
 * paths below the configured roots. The environment helpers share `env_value`, so a home that
 * ignores the environment makes each of them answer as if the variable were unset. `split_at_root`
 * tries the path as written before it resolves links, and `root_label` turns a root into a name
 * for it.
 */
#include "providers/kit/roots.h"

#include <algorithm>

#include "base/environment.h"
#include "base/file.h"
#include "base/hash.h"
#include "base/path.h"
#include "base/text.h"

namespace zarvick::kit {

std::optional<std::string> env_value(const Home& home, std::string_view variable) {
  return home.use_environment ? env_var(variable) : std::nullopt;
}

std::optional<std::string> non_empty_env(const Home& home, std::string_view variable) {
  return owned(non_empty(env_value(home, variable)));
}

std::optional<std::string> env_text(const Home& home, std::string_view variable) {
  auto value = env_value(home, variable);
  return value && is_valid_utf8(*value) ? value : std::nullopt;
}

std::optional<std::string> non_empty_env_text(const Home& home, std::string_view variable) {
  return owned(non_empty(env_text(home, variable)));
}

std::optional<std::string> absolute_env(const Home& home, std::string_view variable) {
  // A relative value counts as unset, so `user_data_directory` then falls back to the directory
  // under home.
  auto value = env_value(home, variable);
  return value && is_absolute_path(*value) ? value : std::nullopt;
}

std::string user_data_directory(const Home& home) {
  return absolute_env(home, "XDG_DATA_HOME").value_or(home.join(".local/share"));
}

std::string expand_home(const Home& home, std::string_view text) {
  if (text == "~") return home.path;
  // "~name/x" does not begin with "~/" and comes back unchanged.
  const auto rest = strip_prefix(text, "~/");
  return rest ? home.join(*rest) : std::string(text);
}

PluginRoots absolute_roots(std::vector<std::string> roots, std::string_view refusal) {
  for (auto& root : roots) {
    if (is_absolute_path(root)) continue;
    // Asked for only when a root is relative, so absolute roots work without a current directory.
    // One failure gives up the whole list, including the roots already joined.
    const auto directory = current_directory();
    if (!directory) return {.root_error = fmt::format("{}: {}", refusal, directory.error())};
    root = join_path(*directory, root);
  }
  return {.roots = std::move(roots)};
}

bool RootedPath::matches(std::initializer_list<std::string_view> pattern) const {
  // The pattern {"logs", "*"} takes the names "logs", "a" but neither "logs" alone nor "logs",
  // "a", "b". Even under "*" a name must be a plain file name.
  return std::ranges::equal(names, pattern, [](std::string_view name, std::string_view wanted) {
    return is_plain_file_name(name) && (wanted == "*" || name == wanted);
  });
}

namespace {

/// `place(root)` answers the rest of the path below the root, if it lies there.
template <class Place>
std::optional<RootedPath> choose_root(const ProviderRoots& roots, std::string_view source, RootChoice choice,
                                      Place&& place) {
  std::optional<RootedPath> chosen;
  for (const auto& root : roots.configured_roots(source)) {
    const TextView rest = place(root);
    if (!rest) continue;
    RootedPath rooted{root, path_components(*rest)};
    if (choice == RootChoice::First) return rooted;
    // Fewer names below the root mean a deeper root: for /a/b/c, the root /a leaves two names and
    // /a/b leaves one, so /a/b wins. The `<=` lets the later of two equals replace the earlier.
    if (!chosen || rooted.names.size() <= chosen->names.size()) chosen = std::move(rooted);
  }
  return chosen;
}

}  // namespace

std::optional<RootedPath> split_at_root(const ProviderRoots& roots, std::string_view source, std::string_view path,
                                        RootChoice choice) {
  auto chosen =
      choose_root(roots, source, choice, [&](std::string_view root) { return strip_path_prefix(path, root); });
  if (chosen) return chosen;
  auto resolved = canonical_path(path);
  if (!resolved) return std::nullopt;
  // The names will be views into this text, so it is shared on the heap: its address stays the
  // same when the result is copied or moved.
  const auto storage = std::make_shared<const std::string>(std::move(*resolved));
  chosen = choose_root(roots, source, choice, [&](std::string_view root) -> TextView {
    // A root that cannot be resolved is passed over, and the others are still tried.
    const auto resolved_root = canonical_path(root);
    return resolved_root ? strip_path_prefix(*storage, *resolved_root) : std::nullopt;
  });
  // Without this the names would dangle once the function returns. `root` needs no such owner,
  // since it still views the root as configured.
  if (chosen) chosen->storage = storage;
  return chosen;
}

std::string portable_root_text(const ProviderRoots& roots, std::string_view root) {
  // A root outside the home directory keeps its full path.
  return replace_all(utf8_lossy(strip_path_prefix(root, roots.home.path).value_or(root)), "\\", "/");
}

bool is_configured_root(const ProviderRoots& roots, std::string_view source, std::string_view path) {
  return std::ranges::any_of(roots.configured_roots(source), [&](const auto& root) { return paths_equal(root, path); });
}

bool is_default_root(const ProviderRoots& roots, std::string_view source, std::string_view path) {
  const auto default_root = roots.default_root_if_configured(source);
  return default_root && paths_equal(*default_root, path);
}

// The bytes are hashed as given, so "/a" and "/a/" get different labels.
std::string hashed_root_label(std::string_view root) { return "root:" + sha256_hex(root); }

std::string root_label(const ProviderRoots& roots, std::string_view source, std::string_view root) {
  return is_default_root(roots, source, root) ? "default" : hashed_root_label(root);
}

}  // namespace zarvick::kit
