#pragma once

#include "source/usage.h"

namespace zarvick::vtcode {

/// The input count includes what was read from the cache and what was written to it.
extern const UsageSemantics USAGE;

}  // namespace zarvick::vtcode
