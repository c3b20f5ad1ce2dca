/*
 * Binds the Qwen Code plugin to the constants that tell the shared file machinery how its
 * transcripts are committed, what happens to an incomplete one, and where roots and usage come
 * from. The traits are a compile-time argument of describe, and constinit rules out run-time
 * initialization, so other static tables can refer to DESCRIPTOR.
 */
#include "providers/qwen_code/descriptor.h"

#include "providers/qwen_code/plugin.h"
#include "providers/qwen_code/roots.h"
#include "providers/qwen_code/usage.h"

namespace zarvick::qwen_code {
namespace {

// An incomplete transcript is deferred in a sweep but refused in a hydration, where the refusal
// text tells the caller to retry.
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

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::qwen_code
