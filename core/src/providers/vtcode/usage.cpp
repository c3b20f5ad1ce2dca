/*
 * Reads a VT Code usage object into token counts that do not overlap.
 */
#include "providers/vtcode/usage.h"

#include "base/number.h"
#include "providers/kit/usage_counters.h"

namespace zarvick::vtcode {
namespace {

constexpr kit::UsageCounter COUNTERS[] = {{"input_tokens", &TokenCounts::input},
                                          {"cached_input_tokens", &TokenCounts::cache_read},
                                          {"cache_creation_tokens", &TokenCounts::cache_write},
                                          {"output_tokens", &TokenCounts::output}};

UsageReading read_usage(const json::Value& usage) {
  auto counts = TRY(kit::read_usage_counters(usage, COUNTERS));
  const auto cached = saturating_add(counts.cache_read.value_or(0), counts.cache_write.value_or(0));
  // Cached tokens are taken out of the input, or they would count twice: input 1000 with 600 read
  // and 100 written leaves 300. An absent input stays absent.
  if (counts.input) counts.input = TRY(uncached_input(counts.input, cached));
  return kit::usage_of(counts);
}

}  // namespace

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerRequest};

}  // namespace zarvick::vtcode
