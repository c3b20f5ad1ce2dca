#include "providers/kimi/usage.h"

#include "providers/kit/usage_counters.h"

namespace zarvick::kimi {
namespace {

constexpr kit::UsageCounter COUNTERS[] = {
    {"inputOther", &TokenCounts::input},
    {"output", &TokenCounts::output},
    {"inputCacheRead", &TokenCounts::cache_read},
    {"inputCacheCreation", &TokenCounts::cache_write},
};

UsageReading read_usage(const json::Value& usage) {
  return kit::usage_of(TRY(kit::read_usage_counters(usage, COUNTERS)));
}

}  // namespace

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::kimi
