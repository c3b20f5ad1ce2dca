#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "session_usage/token_usage.h"
#include "source/usage.h"

namespace zarvick::kit {

/// A key of a usage object, and the count that it gives.
struct UsageCounter {
  std::string_view key;
  TokenCount TokenCounts::*count;
};

/// A counter that is present must be an unsigned integer; even null is not.
UsageResult<TokenCount> read_usage_counter(const json::Value& counter);

/// Reads the counters of a usage object in order.
UsageResult<TokenCounts> read_usage_counters(const json::Value& usage, std::span<const UsageCounter> counters);

/// No usage when no count was reported.
UsageReading usage_of(const TokenCounts& counts);

/// For the usage of a request as "inputTokens", "outputTokens", "cacheReadTokens" and "cacheWriteTokens", whose input
/// counts the cache's reads and writes too. Only an output is no error.
extern const UsageSemantics CACHE_INCLUSIVE_USAGE;

/// The counts of such a usage that are kept, as the text for `token_json`; none when it has none.
std::optional<std::string> cache_inclusive_usage_text(const json::Value& usage);

}  // namespace zarvick::kit
