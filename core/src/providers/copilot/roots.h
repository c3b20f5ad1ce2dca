#pragma once

#include "source/roots.h"

namespace zarvick::copilot {

/// "session-state" in `COPILOT_HOME`, else in ~/.copilot.
PluginRoots default_roots(const Home& home);

}  // namespace zarvick::copilot
