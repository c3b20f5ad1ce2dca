#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"

namespace zarvick::mistral_vibe {

PluginRoots default_roots(const Home& home);

/// What the path {root}/{native id}/CURRENT says. The views point into the roots and the path.
struct SessionLocator {
  /// The native id under the default root; under any other, the root's label comes before it.
  std::string session_id;
  std::string_view native_id;
  std::string_view root;
  std::string_view directory;
};

/// Only the path's text is looked at.
Result<SessionLocator> session_locator(const ProviderRoots& roots, std::string_view pointer_path);

}  // namespace zarvick::mistral_vibe
