#pragma once

#include <cstdint>
#include <optional>

#include "base/record.h"
#include "json/record.h"
#include "source/usage.h"

// Usage as it is handed out.

namespace zarvick {

/// Of the usage summary and the requests page.
inline constexpr uint32_t USAGE_CONTRACT_VERSION = 3;

/// A reason to distrust a usage figure, or why there is none.
enum class UsageWarning : uint8_t {
  AmbiguousUsageCopies,  ///< A request's rows carry different usage.
  UnnormalizableUsage,
  AmbiguousModel,
  AmbiguousProvider,
  UnresolvedRequestIdentity,  ///< A request lacks the provider's id that its source should give it.
  PartialCacheWriteSplit,     ///< Only some requests say how their cache writes split.
  PartialReportedCost,
  CountNotRepresentable,
};
ENUM_NAMES(UsageWarning, "ambiguous-usage-copies", "unnormalizable-usage", "ambiguous-model", "ambiguous-provider",
           "unresolved-request-identity", "partial-cache-write-split", "partial-reported-cost",
           "count-not-representable")

struct ReportedUsage : UsageTotals {
  UsageAccounting accounting;

  RECORD_FIELDS(input_tokens, output_tokens, reasoning_tokens, cache_read_tokens, cache_write_tokens,
                cache_write_5m_tokens, cache_write_1h_tokens, provider_total_tokens, reported_cost_usd, accounting,
                has_input_tokens, has_output_tokens, has_reasoning_tokens, has_cache_read_tokens,
                has_cache_write_tokens)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

/// Absent when a count is too large for a JavaScript number to hold exactly.
std::optional<ReportedUsage> report_usage(const UsageTotals& totals, UsageAccounting accounting);

}  // namespace zarvick
