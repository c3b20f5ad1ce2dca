#pragma once

#include "source/roots.h"

namespace zarvick::omp {

/// The sessions directory of the selected profile. An unsafe profile name gives no root and a root error.
PluginRoots default_roots(const Home& home);

}  // namespace zarvick::omp
