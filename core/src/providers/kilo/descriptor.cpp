#include "providers/kilo/descriptor.h"

#include "providers/kilo/plugin.h"
#include "providers/kilo/projection.h"
#include "providers/kit/file_edits.h"
#include "providers/kit/usage_counters.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/parent_edge.h"

namespace zarvick::kilo {
namespace {

kit::PlaceInMessage place_of_part(const kit::UserText& text) {
  return {std::string(non_empty(text.message_id).value_or(text.event_uid))};
}

constexpr kit::PromptRule PROMPTS{
    .place = place_of_part, .project_text = joined_text_projection, .project_sql = "coalesce(project, cwd)"};

constexpr kit::EditTool EDITS[] = {
    {.tools = {"edit"}, .paths = {"filePath"}, .old_text = "oldString", .new_text = "newString"},
    {.tools = {"write"}, .paths = {"filePath"}, .content = "content"}};

constexpr kit::DatabaseTraits TRAITS{
    .label = LABEL,
    .version_tag = "kilo_sqlite_7_8_15_v5",
    .evidence_kinds = kit::CALLS_MARKERS_EDITS,
    .descriptor = DESCRIPTOR,
    .on_failure = kit::OnFailure::Report,
    .commit = {.reorders = true,
               .guards = true,
               .clears_title = true,
               .history = kit::repair_history_by<PROMPTS>,
               .edits = EDITS},
    .clears_directory = false,
    .sidecars_are_evidence = false,
    .discovery = {.skipped = "Kilo {} discovery: {}"},
    .inventory = {.skipped = "Kilo {} fingerprint: {}"},
    .missing_session = "SESSION_SOURCE_MISMATCH: Kilo session not in this database",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>(
    {.relationships = kit::OWN_FILE_CHILDREN, .environment_roots = default_roots, .usage = &kit::MESSAGE_TOKENS_USAGE});

Result<void> Plugin::withdraw(sql::Connection& store, SessionKey session) const {
  return kit::withdraw_local_session(store, session, TRAITS.commit.history);
}

}  // namespace zarvick::kilo
