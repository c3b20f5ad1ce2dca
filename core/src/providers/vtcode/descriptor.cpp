#include "providers/vtcode/descriptor.h"

#include "base/number.h"
#include "providers/kit/usage_counters.h"
#include "providers/vtcode/plugin.h"
#include "providers/vtcode/roots.h"

namespace zarvick::vtcode {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "vtcode_0_18_v1",
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true},
    .partial = {.in_sweep = kit::OnPartial::Skip,
                .protects = {&EVENTS_TABLE, 1},
                .code = "VTCODE_PARTIAL_TAIL",
                .message = "Incomplete final native event deferred; complete prefix retained"},
    .identity_changed = "VTCODE_ID_MISMATCH: selected native session changed",
};

/// The input count includes what was read from the cache and what was written to it.
UsageReading parse_usage(const json::Value& usage) {
  static constexpr kit::UsageCounter COUNTERS[] = {{"input_tokens", &TokenCounts::input},
                                                   {"cached_input_tokens", &TokenCounts::cache_read},
                                                   {"cache_creation_tokens", &TokenCounts::cache_write},
                                                   {"output_tokens", &TokenCounts::output}};
  auto counts = TRY(kit::read_usage_counters(usage, COUNTERS));
  const auto cached = saturating_add(counts.cache_read.value_or(0), counts.cache_write.value_or(0));
  if (counts.input) counts.input = TRY(uncached_input(counts.input, cached));
  return kit::usage_of(counts);
}

constexpr UsageSemantics USAGE{.read = parse_usage, .accounting = UsageAccounting::PerRequest};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.alias = "vt-code", .environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::vtcode
