#include "providers/cline/descriptor.h"

#include "providers/cline/plugin.h"
#include "providers/cline/prompts.h"
#include "providers/cline/roots.h"
#include "providers/kit/file_edits.h"
#include "providers/kit/usage_counters.h"
#include "providers/kit/write/parent_edge.h"

namespace zarvick::cline {
namespace {

constexpr kit::EditTool EDITS[] = {
    {.tools = {"editor"}, .paths = {"path"}, .old_text = "old_text", .new_text = "new_text"}};

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "cline_core_messages_v1_3",
    .evidence_kinds = kit::CALLS_MARKERS_EDITS,
    .stamps_section = "cline_file_stamps",
    .retires = kit::RetireWhen::Always,
    .commit =
        {.reorders = true, .guards = true, .withdraws_same_path = true, .history = reconcile_history, .edits = EDITS},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Cline native identity changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.relationships = kit::OWN_FILE_CHILDREN,
                                                                             .environment_roots = default_roots,
                                                                             .usage = &kit::CACHE_INCLUSIVE_USAGE});

}  // namespace zarvick::cline
