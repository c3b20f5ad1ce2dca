#pragma once

#include "source/usage.h"

namespace zarvick::kimi {

/// The "usage" of an assistant message, which is one request. Its "inputOther" leaves out the cache's reads and
/// writes.
extern const UsageSemantics USAGE;

}  // namespace zarvick::kimi
