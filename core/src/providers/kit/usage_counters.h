#pragma once

#include <span>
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

}  // namespace zarvick::kit
