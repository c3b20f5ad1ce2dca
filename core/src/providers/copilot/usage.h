#pragma once

#include "source/usage.h"

namespace zarvick::copilot {

/// An assistant message reports only what it produced.
extern const UsageSemantics USAGE;

}  // namespace zarvick::copilot
