#pragma once

#include "source/usage.h"

namespace zarvick::codex {

/// A stored usage is the growth of the running totals. The input count includes the cache reads.
extern const UsageSemantics USAGE;

}  // namespace zarvick::codex
