#pragma once

#include "source/usage.h"

namespace zarvick::codebuddy {

/// Reads a record's "rawUsage", whose prompt tokens include the cached ones. Its details alone are no usage.
extern const UsageSemantics USAGE;

}  // namespace zarvick::codebuddy
