#include "providers/kit/usage_counters.h"

namespace zarvick::kit {

UsageResult<TokenCounts> read_usage_counters(const json::Value& usage, std::span<const UsageCounter> counters) {
  if (!usage.is_object()) return fail(UsageError::NotAnObject);
  TokenCounts counts;
  for (const auto& [key, count] : counters) {
    const auto& value = usage[key];
    counts.*count = value.unsigned_integer();
    if (value.is_present() && !(counts.*count)) return fail(UsageError::NonIntegerCounter);
  }
  return counts;
}

UsageReading usage_of(const TokenCounts& counts) {
  if (counts.empty()) return std::nullopt;
  return counts.totals();
}

}  // namespace zarvick::kit
