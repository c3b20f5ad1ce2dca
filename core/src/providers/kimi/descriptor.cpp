#include "providers/kimi/descriptor.h"

#include "providers/kimi/plugin.h"
#include "providers/kimi/roots.h"
#include "providers/kimi/usage.h"
#include "providers/kit/file_edits.h"
#include "providers/kit/write/parent_edge.h"

namespace zarvick::kimi {
namespace {

constexpr kit::EditTool EDITS[] = {
    {.tools = {"Edit"}, .paths = {"path"}, .old_text = "old_string", .new_text = "new_string"},
    {.tools = {"Write"}, .paths = {"path"}, .content = "content"}};

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "kimi_wire_1_5_v4",
    .evidence_kinds = kit::MARKERS_CALLS_EDITS,
    .commit = {.reorders = true, .guards = true, .withdraws_same_path = true, .clears_title = true, .edits = EDITS},
    .partial = {.in_sweep = kit::OnPartial::Skip,
                .code = "KIMI_INCOMPLETE_TRANSCRIPT",
                .message = "Incomplete final wire record; all replacement writes deferred until complete"},
    .identity_changed = "KIMI_ID_MISMATCH: selected conversation changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.relationships = kit::OWN_FILE_CHILDREN,
                                                                             .second_pair = {2, 1},
                                                                             .environment_roots = default_roots,
                                                                             .usage = &USAGE});

}  // namespace zarvick::kimi
