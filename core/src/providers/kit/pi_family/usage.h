#pragma once

#include "source/usage.h"

namespace zarvick::kit::pi_family {

/// Reads the "usage" of an assistant message. A cost without any counter is no usage.
extern const UsageSemantics USAGE;

}  // namespace zarvick::kit::pi_family
