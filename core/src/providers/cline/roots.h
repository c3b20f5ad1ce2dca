#pragma once

#include "source/roots.h"

namespace zarvick::cline {

/// `CLINE_SESSION_DATA_DIR`, else the sessions below `CLINE_DATA_DIR`, else below `CLINE_DIR`, else below ~/.cline.
PluginRoots default_roots(const Home& home);

}  // namespace zarvick::cline
