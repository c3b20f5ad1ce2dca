/*
 * Picks the counts of a usage record that are worth storing and reads such counts back as token
 * numbers. Both directions go through one table, so a count added there is kept and read alike.
 */
#include "providers/copilot/usage.h"

#include "json/write.h"
#include "providers/kit/usage_counters.h"

namespace zarvick::copilot {
namespace {

constexpr kit::UsageCounter COUNTERS[] = {
    {"inputTokens", &TokenCounts::input},
    {"outputTokens", &TokenCounts::output},
    {"cacheReadTokens", &TokenCounts::cache_read},
    {"cacheWriteTokens", &TokenCounts::cache_write},
};

UsageReading read_usage(const json::Value& usage) {
  auto counts = TRY(kit::read_usage_counters(usage, COUNTERS));
  // The input includes the cache's share, which is taken off in two steps: input 100 with 60 read
  // and 10 written leaves 40, then 30.
  const auto unread = TRY(uncached_input(counts.input, counts.cache_read));
  counts.input = TRY(uncached_input(unread, counts.cache_write));
  return kit::usage_of(counts);
}

}  // namespace

std::optional<std::string> usage_record_text(const json::Value& usage) {
  json::Object counts;
  for (const auto& counter : COUNTERS) {
    // Fields outside the table are dropped, and an absent count is left out instead of stored as
    // zero.
    if (const auto& count = usage[counter.key]; count.is_present()) counts.set(counter.key, count);
  }
  if (counts.empty()) return std::nullopt;
  return json::to_text(json::Value(std::move(counts)));
}

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::copilot
