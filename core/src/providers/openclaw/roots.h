#pragma once

#include <vector>

#include "source/roots.h"

namespace zarvick::openclaw {

/// The one state directory: `OPENCLAW_STATE_DIR`, else ".openclaw" or ".openclaw-{OPENCLAW_PROFILE}" in `OPENCLAW_HOME`
/// or the home directory. It is the default root only when no variable had a say.
PluginRoots default_roots(const Home& home);

/// The places that a host could watch: the agents' databases, their legacy directories, and where new agents appear.
std::vector<ProviderRoot> configured_roots(const ProviderRoots& roots);

}  // namespace zarvick::openclaw
