#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace zarvick {

/// Where assistants keep their files is worked out from this: a home directory and, if allowed, the environment.
struct Home {
  std::string path;
  bool use_environment = true;

  /// The variable's value when the environment counts and it is set and not blank.
  std::optional<std::string> env_path(std::string_view variable) const;
  /// That value, or else `relative` below the home directory.
  std::string env_or_home_relative(std::string_view variable, std::string_view relative) const;
  std::string join(std::string_view relative) const;
};

/// The roots of one source plugin.
struct PluginRoots {
  std::vector<std::string> roots;
  std::optional<std::string> default_root;
  /// Why the plugin refuses its environment; every locator check of the source then fails with it.
  std::optional<std::string> root_error;
};

/// The roots of one call. Those of the plugins are resolved once; a full connector derives its own from `home`.
struct ProviderRoots {
  Home home;
  std::map<std::string, PluginRoots, std::less<>> plugins;

  /// Empty for a source that has none.
  std::span<const std::string> configured_roots(std::string_view source) const;
  /// The plugin's default root, when that is among its configured roots.
  TextView default_root_if_configured(std::string_view source) const;
  TextView root_error(std::string_view source) const;
};

/// A place that a host could watch for changes to a source.
struct ProviderRoot {
  std::string path;  ///< Absolute and lexically normalised.
  /// The one file of that directory that matters, if only one does.
  std::optional<std::string> file_name;
};

ProviderRoot provider_root_from_path(std::string_view path);

/// Narrows a run to what lies at or under these paths. Absent means everything under the roots.
using PathFilter = std::optional<std::vector<std::string>>;

}  // namespace zarvick
