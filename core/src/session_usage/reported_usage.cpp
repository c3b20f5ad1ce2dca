/*
 * Turns usage totals into the form handed out, or into nothing when one of the counts is too
 * large.
 */
#include "session_usage/reported_usage.h"

#include <algorithm>

namespace zarvick {

std::optional<ReportedUsage> report_usage(const UsageTotals& totals, UsageAccounting accounting) {
  // A double maps 2^53 + 1 onto 2^53, so 9007199254740991 passes and 9007199254740992 is refused.
  constexpr uint64_t FIRST_INEXACT_COUNT = uint64_t{1} << 53;
  const uint64_t largest =
      std::max({totals.input_tokens, totals.output_tokens, totals.cache_read_tokens, totals.cache_write_tokens,
                totals.reasoning_tokens.value_or(0), totals.cache_write_5m_tokens.value_or(0),
                totals.cache_write_1h_tokens.value_or(0), totals.provider_total_tokens.value_or(0)});
  if (largest >= FIRST_INEXACT_COUNT) return std::nullopt;
  return ReportedUsage{totals, accounting};
}

}  // namespace zarvick
