#pragma once

#include "source/usage.h"

namespace zarvick::grok {

/// Each request reports its usage, nested under "usage". The input count includes the cache reads.
extern const UsageSemantics USAGE;

}  // namespace zarvick::grok
