#pragma once

#include "source/usage.h"

namespace zarvick::qwen_code {

/// The prompt's count includes what was read from the cache.
extern const UsageSemantics USAGE;

}  // namespace zarvick::qwen_code
