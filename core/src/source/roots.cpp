/*
 * Works out where sources keep their files: from a home directory, from environment variables if
 * the `Home` allows them, and from the per-plugin roots already stored in a `ProviderRoots`.
 */
#include "source/roots.h"

#include "base/environment.h"
#include "base/path.h"

namespace zarvick {

std::optional<std::string> Home::env_path(std::string_view variable) const {
  return use_environment ? env_path_if_set(variable) : std::nullopt;
}

std::string Home::env_or_home_relative(std::string_view variable, std::string_view relative) const {
  // `value_or` takes its argument eagerly, so the fallback path is joined even when the variable
  // wins.
  return env_path(variable).value_or(join(relative));
}

std::string Home::join(std::string_view relative) const { return join_path(path, relative); }

std::span<const std::string> ProviderRoots::configured_roots(std::string_view source) const {
  const auto plugin = plugins.find(source);
  if (plugin == plugins.end()) return {};
  // The span points into `plugins`, so it must not outlive that entry or a change to its vector.
  return plugin->second.roots;
}

TextView ProviderRoots::default_root_if_configured(std::string_view source) const {
  const auto plugin = plugins.find(source);
  if (plugin == plugins.end() || !plugin->second.default_root) return std::nullopt;
  for (const std::string& root : plugin->second.roots) {
    // Answers with the default root's own spelling, not the matching entry's.
    if (paths_equal(root, *plugin->second.default_root)) return plugin->second.default_root;
  }
  return std::nullopt;
}

TextView ProviderRoots::root_error(std::string_view source) const {
  const auto plugin = plugins.find(source);
  if (plugin == plugins.end()) return std::nullopt;
  return plugin->second.root_error;
}

ProviderRoot provider_root_from_path(std::string_view path) { return {.path = absolute_normalized_path(path)}; }

}  // namespace zarvick
