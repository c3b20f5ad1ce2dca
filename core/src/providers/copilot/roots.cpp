/*
 * Builds the default list of Copilot roots, which holds a single directory.
 */
#include "providers/copilot/roots.h"

#include "base/path.h"

namespace zarvick::copilot {

PluginRoots default_roots(const Home& home) {
  return {.roots = {join_path(home.env_or_home_relative("COPILOT_HOME", ".copilot"), "session-state")}};
}

}  // namespace zarvick::copilot
