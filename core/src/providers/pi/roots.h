#pragma once

#include "source/roots.h"

namespace zarvick::pi {

/// `PI_CODING_AGENT_SESSION_DIR`, else "sessions" in `PI_CODING_AGENT_DIR`, else in ~/.pi/agent.
PluginRoots default_roots(const Home& home);

}  // namespace zarvick::pi
