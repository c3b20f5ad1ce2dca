#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "source/usage.h"

// What the sources' usage readers are built from.

namespace zarvick {

/// Absent when it was not reported; a reported 0 is present.
using TokenCount = std::optional<uint64_t>;

/// The counts of one usage value, as far as they were reported.
struct TokenCounts {
  /// Without the cache reads.
  TokenCount input;
  TokenCount output;
  TokenCount reasoning;
  TokenCount cache_read;
  TokenCount cache_write;
  TokenCount cache_write_5m;
  TokenCount cache_write_1h;
  TokenCount provider_total;
  std::optional<double> cost_usd;

  bool operator==(const TokenCounts&) const = default;
  bool empty() const { return *this == TokenCounts(); }
  UsageTotals totals() const;
};

/// The count under the first of these keys that is neither missing nor null. A bad value does not yield to a later key.
UsageResult<TokenCount> read_token_count(const json::Value& object, std::initializer_list<std::string_view> keys);

/// For an input count that includes the cache reads. An absent input has room for none.
UsageResult<TokenCount> uncached_input(TokenCount input, TokenCount cache_read);

/// How one source departs from the common shape, which has "output_tokens", a reasoning count, "total_tokens" and a
/// cost at its top level.
struct UsageDialect {
  std::string_view reasoning_key = "reasoning_output_tokens";
  /// Completes the common counts from the usage object; absent when that holds no usage after all.
  UsageResult<std::optional<TokenCounts>> (*read_counts)(const json::Value& usage, TokenCounts common);
};

/// Null, and an object without any count or cost, are no usage.
UsageReading normalize_token_usage(const json::Value& usage, const UsageDialect& dialect);

}  // namespace zarvick
