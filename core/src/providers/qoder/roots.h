#pragma once

#include "source/roots.h"

namespace zarvick::qoder {

/// "projects" in `QODER_CONFIG_DIR`, else in ~/.qoder.
PluginRoots default_roots(const Home& home);

}  // namespace zarvick::qoder
