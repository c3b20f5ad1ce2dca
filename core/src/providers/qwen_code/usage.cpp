/*
 * Reads the token counts of a Qwen Code usage object by way of a table from JSON names to
 * TokenCounts fields. A counter that cannot be read ends the reading with its error.
 */
#include "providers/qwen_code/usage.h"

#include "providers/kit/usage_counters.h"

namespace zarvick::qwen_code {
namespace {

constexpr kit::UsageCounter COUNTERS[] = {{"promptTokenCount", &TokenCounts::input},
                                          {"candidatesTokenCount", &TokenCounts::output},
                                          {"cachedContentTokenCount", &TokenCounts::cache_read},
                                          {"totalTokenCount", &TokenCounts::provider_total}};

UsageReading read_usage(const json::Value& usage) {
  auto counts = TRY(kit::read_usage_counters(usage, COUNTERS));
  // Takes the cached tokens out of the input so that they are not counted twice: 100 prompt tokens
  // with 30 cached give an input of 70 and a cache_read of 30. provider_total stays as reported.
  if (counts.input) counts.input = TRY(uncached_input(counts.input, counts.cache_read));
  return kit::usage_of(counts);
}

}  // namespace

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::qwen_code
