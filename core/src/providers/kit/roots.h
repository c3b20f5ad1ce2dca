#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/roots.h"

// Working out a plugin's roots, and naming a session by where it lies below them. Nothing here opens a file.

namespace zarvick::kit {

/// The variable's value when the environment counts and it is set, even to nothing.
std::optional<std::string> env_value(const Home& home, std::string_view variable);
/// That value unless it is empty. `Home::env_path` also passes over a blank one.
std::optional<std::string> non_empty_env(const Home& home, std::string_view variable);
/// As `env_value` and `non_empty_env`, but a value that is not UTF-8 counts as unset.
std::optional<std::string> env_text(const Home& home, std::string_view variable);
std::optional<std::string> non_empty_env_text(const Home& home, std::string_view variable);

/// The variable's value when the environment counts and it is an absolute path.
std::optional<std::string> absolute_env(const Home& home, std::string_view variable);

/// `XDG_DATA_HOME` when that is absolute, else "~/.local/share".
std::string user_data_directory(const Home& home);

/// The home directory for "~", a path below it for "~/rest", and any other text as it is.
std::string expand_home(const Home& home, std::string_view text);

/// The roots, each relative one joined onto the current directory. When that is needed and unknown: no roots, and the
/// root error "{refusal}: {the system's error}".
PluginRoots absolute_roots(std::vector<std::string> roots, std::string_view refusal);

/// A path, divided at the configured root that holds it. The views point into the roots and the path.
struct RootedPath {
  std::string_view root;
  /// The components below the root.
  std::vector<std::string_view> names;
  /// What `names` point into when that is not the caller's path.
  std::shared_ptr<const std::string> storage = {};

  /// Whether the components are plain names and as many as `pattern` has, each equal to its entry unless that is "*".
  bool matches(std::initializer_list<std::string_view> pattern) const;
};

/// Which root names a path that lies under several.
enum class RootChoice {
  First,
  Deepest,  ///< The later one of two that are equally deep.
};

/// Compares components as they are written and, when no root holds the path so, with every link resolved in both:
/// a path and a root reached through different links are the same place. Absent when no root holds the path.
std::optional<RootedPath> split_at_root(const ProviderRoots& roots, std::string_view source, std::string_view path,
                                        RootChoice choice);

/// The root's text, relative to the home directory when it lies there and with "/" for every backslash: the same on
/// every machine that keeps the assistant in the same place.
std::string portable_root_text(const ProviderRoots& roots, std::string_view root);

/// Whether the path is one of the source's configured roots.
bool is_configured_root(const ProviderRoots& roots, std::string_view source, std::string_view path);
/// Whether it is the source's default root, and that is configured.
bool is_default_root(const ProviderRoots& roots, std::string_view source, std::string_view path);

/// "root:" and the SHA-256 of the bytes.
std::string hashed_root_label(std::string_view root);
/// "default" for the default root; otherwise the hashed label of the whole path.
std::string root_label(const ProviderRoots& roots, std::string_view source, std::string_view root);

}  // namespace zarvick::kit
