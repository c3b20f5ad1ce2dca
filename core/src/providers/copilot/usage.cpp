#include "providers/copilot/usage.h"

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
  // The input of a usage record counts what was read from the cache and what was written to it.
  const auto unread = TRY(uncached_input(counts.input, counts.cache_read));
  counts.input = TRY(uncached_input(unread, counts.cache_write));
  return kit::usage_of(counts);
}

}  // namespace

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::copilot
