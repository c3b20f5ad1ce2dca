/*
 * Describes the Hermes source and how its sessions are committed and withdrawn. `TRAITS` sets the
 * rules that `describe` builds into the descriptor, and `PROMPTS` is shared by commits and
 * `withdraw`, so both repair the history by the same rule.
 */
#include "providers/hermes/descriptor.h"

#include "ingest/presence.h"
#include "providers/hermes/plugin.h"
#include "providers/kit/write/history.h"

namespace zarvick::hermes {
namespace {

constexpr kit::PromptRule PROMPTS;

constexpr kit::DatabaseTraits TRAITS{
    .label = LABEL,
    .version_tag = "hermes_schema31_v4",
    .descriptor = DESCRIPTOR,
    .on_failure = kit::OnFailure::Stop,
    .commit = {.checks_collision = false,
               .guards = true,
               .clears_title = true,
               .keeps_error_flags = true,
               .history = kit::repair_history_by<PROMPTS>},
    .ties = "SELECT session_id, raw_path AS locator FROM sessions WHERE source = ?1",
    .missing_session = "SESSION_SOURCE_MISMATCH: Hermes session not in this profile",
};

// The order counts: the local presence goes before the session's row is considered. That row stays
// while a remote presence, an event, a tool call or a marker still refers to the session.
constexpr std::string_view FORGET_SESSION[] = {
    "DELETE FROM session_hydration_checkpoints WHERE source = ?1 AND session_id = ?2 AND location = 'local'",
    "DELETE FROM session_presences WHERE source = ?1 AND session_id = ?2 AND location = 'local'",
    R"(DELETE FROM sessions WHERE source = ?1 AND session_id = ?2
         AND NOT EXISTS(SELECT 1 FROM session_presences WHERE source = ?1 AND session_id = ?2 AND location = 'remote')
         AND NOT EXISTS(SELECT 1 FROM session_events WHERE source = ?1 AND session_id = ?2)
         AND NOT EXISTS(SELECT 1 FROM tool_calls WHERE source = ?1 AND session_id = ?2)
         AND NOT EXISTS(SELECT 1 FROM session_markers WHERE source = ?1 AND session_id = ?2))",
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR = kit::describe<Plugin, TRAITS>({.environment_roots = default_roots});

/// Unlike the usual withdrawal, this leaves the row of a session that is also remote as it is.
Result<void> Plugin::withdraw(sql::Connection& store, SessionKey session) const {
  // The empty list of exceptions means that no local row of the session is kept in these tables.
  for (const auto& table : {EVENTS_TABLE, TOOL_CALLS_TABLE, MARKERS_TABLE}) {
    TRY(drop_local_rows_except(store, table, session, {}));
  }
  // Follows the removal of the events, so that the history is repaired against what is left.
  TRY(kit::repair_history(store, session, {}, PROMPTS));
  // Runs last, because rows still in the three tables would keep the session's row. A failure
  // stops the remaining statements.
  for (const auto statement : FORGET_SESSION) TRY(store.execute(statement, session.source, session.session_id));
  return {};
}

}  // namespace zarvick::hermes
