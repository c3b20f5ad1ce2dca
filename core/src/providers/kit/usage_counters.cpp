/*
 * Reads token counts from a JSON usage object through a table of keys and fields, and totals them.
 * An absent counter leaves its count empty, while a malformed one fails the whole read.
 */
#include "providers/kit/usage_counters.h"

namespace zarvick::kit {

UsageResult<TokenCount> read_usage_counter(const json::Value& counter) {
  const TokenCount count = counter.unsigned_integer();
  if (counter.is_present() && !count) return fail(UsageError::NonIntegerCounter);
  return count;
}

UsageResult<TokenCounts> read_usage_counters(const json::Value& usage, std::span<const UsageCounter> counters) {
  if (!usage.is_object()) return fail(UsageError::NotAnObject);
  TokenCounts counts;
  for (const auto& [key, count] : counters) counts.*count = TRY(read_usage_counter(usage[key]));
  return counts;
}

UsageReading usage_of(const TokenCounts& counts) {
  if (counts.empty()) return std::nullopt;
  return counts.totals();
}

}  // namespace zarvick::kit
