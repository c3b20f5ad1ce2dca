#include "providers/kit/usage_counters.h"

#include "json/write.h"

namespace zarvick::kit {
namespace {

constexpr UsageCounter CACHE_INCLUSIVE[] = {
    {"inputTokens", &TokenCounts::input},
    {"outputTokens", &TokenCounts::output},
    {"cacheReadTokens", &TokenCounts::cache_read},
    {"cacheWriteTokens", &TokenCounts::cache_write},
};

UsageReading read_cache_inclusive(const json::Value& usage) {
  auto counts = TRY(read_usage_counters(usage, CACHE_INCLUSIVE));
  const auto unread = TRY(uncached_input(counts.input, counts.cache_read));
  counts.input = TRY(uncached_input(unread, counts.cache_write));
  return usage_of(counts);
}

}  // namespace

std::optional<std::string> cache_inclusive_usage_text(const json::Value& usage) {
  json::Object counts;
  for (const auto& counter : CACHE_INCLUSIVE) {
    if (const auto& count = usage[counter.key]; count.is_present()) counts.set(counter.key, count);
  }
  if (counts.empty()) return std::nullopt;
  return json::to_text(json::Value(std::move(counts)));
}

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

constinit const UsageSemantics CACHE_INCLUSIVE_USAGE{.read = read_cache_inclusive,
                                                     .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::kit
