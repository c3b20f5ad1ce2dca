#include "providers/kilo/descriptor.h"

#include "providers/kilo/plugin.h"
#include "providers/kilo/projection.h"
#include "providers/kit/write/native_rows.h"

namespace zarvick::kilo {
namespace {

kit::PlaceInMessage place_of_part(const kit::UserText& text) {
  return {std::string(non_empty(text.message_id).value_or(text.event_uid))};
}

constexpr kit::PromptRule PROMPTS{
    .place = place_of_part, .project_text = joined_text_projection, .project_sql = "coalesce(project, cwd)"};

constexpr kit::DatabaseTraits TRAITS{
    .label = LABEL,
    .version_tag = "kilo_sqlite_7_8_15_v1",
    .descriptor = DESCRIPTOR,
    .on_failure = kit::OnFailure::Report,
    .commit = {.reorders = true, .guards = true, .clears_title = true, .history = kit::repair_history_by<PROMPTS>},
    .clears_directory = false,
    .sidecars_are_evidence = false,
    .discovery = {.skipped = "Kilo {} discovery: {}"},
    .inventory = {.skipped = "Kilo {} fingerprint: {}"},
    .missing_session = "SESSION_SOURCE_MISMATCH: Kilo session not in this database",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

Result<void> Plugin::withdraw(sql::Connection& store, SessionKey session) const {
  return kit::withdraw_local_session(store, session, TRAITS.commit.history);
}

}  // namespace zarvick::kilo
