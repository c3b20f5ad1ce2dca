#pragma once

#include <string_view>

#include "source/usage.h"

namespace zarvick::copilot {

/// The counts that are kept of a usage record. Its input includes the cache's reads and writes.
inline constexpr std::string_view USAGE_RECORD_KEYS[] = {"inputTokens", "outputTokens", "cacheReadTokens",
                                                         "cacheWriteTokens"};

/// An older assistant message reports only what it produced; a usage record, the whole request.
extern const UsageSemantics USAGE;

}  // namespace zarvick::copilot
