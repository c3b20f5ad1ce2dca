#pragma once

#include "source/roots.h"

namespace zarvick::openclaw {

/// The one state directory: `OPENCLAW_STATE_DIR`, else ".openclaw" or ".openclaw-{OPENCLAW_PROFILE}" in `OPENCLAW_HOME`
/// or the home directory. It is the default root only when no variable had a say.
PluginRoots default_roots(const Home& home);

}  // namespace zarvick::openclaw
