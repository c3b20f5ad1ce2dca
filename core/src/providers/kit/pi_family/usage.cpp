#include "providers/kit/pi_family/usage.h"

#include "providers/kit/usage_counters.h"

namespace zarvick::kit::pi_family {
namespace {

constexpr UsageCounter COUNTERS[] = {
    {"input", &TokenCounts::input},
    {"output", &TokenCounts::output},
    {"cacheRead", &TokenCounts::cache_read},
    {"cacheWrite", &TokenCounts::cache_write},
    {"totalTokens", &TokenCounts::provider_total},
};

UsageReading pi_parse_usage(const json::Value& usage) {
  auto counts = TRY(read_usage_counters(usage, COUNTERS));
  if (const auto& cost = usage["cost"]["total"]; cost.is_present() && !counts.empty()) {
    counts.cost_usd = cost.number();
    if (!counts.cost_usd || *counts.cost_usd < 0) return fail(UsageError::InvalidCost);
  }
  return usage_of(counts);
}

}  // namespace

constinit const UsageSemantics USAGE{.read = pi_parse_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::kit::pi_family
