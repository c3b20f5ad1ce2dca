#pragma once

#include <string>

#include "source/roots.h"

namespace zarvick::muse {

/// Holds the sessions' folders, at any depth.
std::string sessions_root(const Home& home);

}  // namespace zarvick::muse
