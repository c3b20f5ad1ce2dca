/*
 * Turns a record's token counters into counts whose input leaves out the cached prompt tokens.
 */
#include "providers/codebuddy/usage.h"

#include "providers/kit/usage_counters.h"

namespace zarvick::codebuddy {
namespace {

constexpr kit::UsageCounter COUNTERS[] = {
    {"prompt_tokens", &TokenCounts::input},
    {"completion_tokens", &TokenCounts::output},
    {"total_tokens", &TokenCounts::provider_total},
};

UsageReading read_usage(const json::Value& usage) {
  auto counts = TRY(kit::read_usage_counters(usage, COUNTERS));
  // Noted before cache_read and reasoning are filled in, since either would make the counts
  // non-empty.
  const bool has_totals = !counts.empty();
  counts.cache_read = TRY(kit::read_usage_counter(usage["prompt_tokens_details"]["cached_tokens"]));
  // Input and cache_read then don't overlap: 100 prompt tokens with 30 cached give an input of 70.
  if (counts.input) counts.input = TRY(uncached_input(counts.input, counts.cache_read));
  counts.reasoning = TRY(kit::read_usage_counter(usage["completion_tokens_details"]["reasoning_tokens"]));
  if (!has_totals) return std::nullopt;
  return counts.totals();
}

}  // namespace

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::codebuddy
