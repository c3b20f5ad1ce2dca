#include "providers/kimi/descriptor.h"

#include "providers/kimi/plugin.h"
#include "providers/kimi/roots.h"

namespace zarvick::kimi {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "kimi_wire_1_5_v1",
    .evidence_kinds = kit::MARKERS_THEN_CALLS,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true, .clears_title = true},
    .partial = {.in_sweep = kit::OnPartial::Skip,
                .code = "KIMI_INCOMPLETE_TRANSCRIPT",
                .message = "Incomplete final wire record; all replacement writes deferred until complete"},
    .identity_changed = "KIMI_ID_MISMATCH: selected conversation changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.second_pair = {2, 1}, .environment_roots = default_roots});

}  // namespace zarvick::kimi
