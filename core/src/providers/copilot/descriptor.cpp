#include "providers/copilot/descriptor.h"

#include "providers/copilot/plugin.h"
#include "providers/copilot/roots.h"
#include "providers/kit/file_edits.h"
#include "providers/kit/usage_counters.h"

namespace zarvick::copilot {
namespace {

constexpr kit::EditTool EDITS[] = {{.tools = {"edit"}, .paths = {"path"}, .old_text = "old_str", .new_text = "new_str"},
                                   {.tools = {"create"}, .paths = {"path"}, .content = "file_text"}};

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "copilot_v1_4",
    .evidence_kinds = kit::CALLS_MARKERS_EDITS,
    .stamps_section = "copilot_file_stamps",
    .retires = kit::RetireWhen::AllSettled,
    .commit = {.withdraws_same_path = true, .edits = EDITS},
    .partial = {.code = "COPILOT_PARTIAL_TAIL", .message = kit::PARTIAL_TAIL_MESSAGE},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Copilot native identity changed",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &kit::CACHE_INCLUSIVE_USAGE});

}  // namespace zarvick::copilot
