#pragma once

#include "source/usage.h"

namespace zarvick::claude {

/// Each message carries its usage. The input count leaves the cache reads out.
extern const UsageSemantics USAGE;

}  // namespace zarvick::claude
