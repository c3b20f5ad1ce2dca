#include "providers/codebuddy/descriptor.h"

#include "providers/codebuddy/plugin.h"
#include "providers/codebuddy/roots.h"
#include "providers/codebuddy/usage.h"
#include "providers/kit/file_edits.h"
#include "providers/kit/write/parent_edge.h"

namespace zarvick::codebuddy {
namespace {

constexpr kit::EditTool EDITS[] = {
    {.tools = {"Edit"}, .paths = {"file_path"}, .old_text = "old_string", .new_text = "new_string"},
    {.tools = {"Write"}, .paths = {"file_path"}, .content = "content"}};

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "codebuddy_jsonl_v4",
    .evidence_kinds = kit::MARKERS_CALLS_EDITS,
    .commit = {.reorders = true,
               .withdraws_same_path = true,
               .clears_title = true,
               .partial_fills_first_prompt = true,
               .edits = EDITS},
    .partial = {.in_sweep = kit::OnPartial::Skip,
                .protects = EVIDENCE_TABLES,
                .code = "CODEBUDDY_INCOMPLETE_TRANSCRIPT",
                .message = "Incomplete final record deferred; prior complete evidence retained"},
    .identity_changed = "CODEBUDDY_ID_MISMATCH: selected conversation changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>(
    {.relationships = kit::OWN_FILE_CHILDREN, .environment_roots = default_roots, .usage = &USAGE});

}  // namespace zarvick::codebuddy
