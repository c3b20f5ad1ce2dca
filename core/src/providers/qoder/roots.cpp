/*
 * Locates the projects directory of Qoder, from the environment or the home directory.
 */
#include "providers/qoder/roots.h"

#include "base/path.h"
#include "providers/kit/roots.h"

namespace zarvick::qoder {

PluginRoots default_roots(const Home& home) {
  const auto config = kit::non_empty_env_text(home, "QODER_CONFIG_DIR").value_or("~/.qoder");
  // Home is expanded before the path is made absolute, so "~/.qoder" does not end up below the
  // current directory.
  return kit::absolute_roots({join_path(kit::expand_home(home, config), "projects")},
                             "QODER_INVALID_ROOT: cannot resolve current directory");
}

}  // namespace zarvick::qoder
