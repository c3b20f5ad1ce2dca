#include "providers/copilot/usage.h"

#include "providers/kit/usage_counters.h"

namespace zarvick::copilot {
namespace {

constexpr kit::UsageCounter COUNTERS[] = {{"outputTokens", &TokenCounts::output}};

UsageReading read_usage(const json::Value& usage) {
  return kit::usage_of(TRY(kit::read_usage_counters(usage, COUNTERS)));
}

}  // namespace

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::copilot
