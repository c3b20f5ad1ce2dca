#pragma once

#include "source/usage.h"

namespace zarvick::muse {

/// Each request reports its usage. The input count includes the cache reads.
extern const UsageSemantics USAGE;

}  // namespace zarvick::muse
