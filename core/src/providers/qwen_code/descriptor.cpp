#include "providers/qwen_code/descriptor.h"

#include "providers/kit/usage_counters.h"
#include "providers/qwen_code/plugin.h"
#include "providers/qwen_code/roots.h"

namespace zarvick::qwen_code {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "qwen_code_transcript_v1",
    .commit = {.reorders = true, .withdraws_same_path = true, .clears_title = true},
    .partial = {.in_sweep = kit::OnPartial::Defer,
                .in_hydration = kit::OnPartial::Refuse,
                .protects = EVIDENCE_TABLES,
                .refusal = "QWEN_CODE_PARTIAL_REPLACEMENT_DEFERRED: existing evidence retained until the transcript is "
                           "complete; retry after the writer finishes",
                .code = "QWEN_CODE_INCOMPLETE_TRANSCRIPT",
                .message = "Incomplete final JSONL record deferred; prior complete evidence retained"},
    .identity_changed = "QWEN_CODE_ID_MISMATCH: selected conversation changed",
};

/// The prompt's count includes what was read from the cache.
UsageReading parse_usage(const json::Value& usage) {
  static constexpr kit::UsageCounter COUNTERS[] = {{"promptTokenCount", &TokenCounts::input},
                                                   {"candidatesTokenCount", &TokenCounts::output},
                                                   {"cachedContentTokenCount", &TokenCounts::cache_read},
                                                   {"totalTokenCount", &TokenCounts::provider_total}};
  auto counts = TRY(kit::read_usage_counters(usage, COUNTERS));
  if (counts.input) counts.input = TRY(uncached_input(counts.input, counts.cache_read));
  return kit::usage_of(counts);
}

constexpr UsageSemantics USAGE{.read = parse_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::qwen_code
