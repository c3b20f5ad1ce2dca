/*
 * Runs two steps on the rows of the source 'claude', each once under its own name in the migration
 * ledger. The second finds the sessions with a thinking signature whose provider message no event
 * holds, and sets their cursors and checkpoints back to the start. It builds its statements from
 * the columns that the checkpoint tables have at that moment, then runs all of them for each
 * session.
 */
#include <string>
#include <vector>

#include "base/text.h"
#include "sql/probe.h"
#include "store/schema/ledger.h"
#include "store/schema/migrations.h"
#include "store/synthetic_rows.h"

namespace zarvick {
namespace {

constexpr std::string_view STANDALONE_RECORDS = "claude_standalone_records_v1";

// The match is within one session: a marker of session A that names message 'm1' selects A even
// when session B has an event for 'm1'. Markers whose id is missing or not text are passed over.
// json_type raises an error on malformed JSON, hence the json_valid test.
constexpr std::string_view SESSIONS_WITH_ORPHANED_THINKING = R"sql(
    SELECT DISTINCT m.session_id FROM session_markers m
    WHERE m.source = 'claude' AND m.subkind = 'thinking_signature' AND json_valid(m.payload_json)
      AND json_type(m.payload_json, '$.provider_message_id') = 'text'
      AND NOT EXISTS (SELECT 1 FROM session_events e
                      WHERE e.source = 'claude' AND e.session_id = m.session_id
                        AND e.provider_message_id = json_extract(m.payload_json, '$.provider_message_id')))sql";

// Cursors are found by locator, so the session's files are looked up first. A relationship's
// evidence counts for the child, and for the parent only when the row names no child.
constexpr std::string_view FORGET_TRANSCRIPT_CURSORS = R"sql(
    DELETE FROM transcript_cursors WHERE source = 'claude' AND locator IN (
        SELECT raw_path FROM sessions WHERE source = 'claude' AND session_id = ?1 AND raw_path IS NOT NULL
        UNION
        SELECT evidence_locator FROM session_relationships
        WHERE source = 'claude' AND evidence_locator IS NOT NULL
          AND COALESCE(child_session_id, parent_session_id) = ?1))sql";

// A session is hydrated along with its ancestors, so their stamps must stop vouching for it too.
constexpr std::string_view FORGET_STAMPS = R"sql(
    WITH RECURSIVE above(session_id) AS (
        SELECT ?1
        UNION
        SELECT r.parent_session_id FROM session_relationships r JOIN above ON r.child_session_id = above.session_id
        WHERE r.source = 'claude')
    UPDATE {} SET source_stamp = NULL WHERE source = 'claude' AND session_id IN (SELECT session_id FROM above))sql";

// The values are SQL literals that go into the statement's text, not bound parameters.
constexpr std::pair<std::string_view, std::string_view> CURSOR_AT_START[] = {
    {"committed_offset", "0"}, {"prefix_hash", "NULL"}, {"dev_ino", "NULL"}, {"parser_state_json", "NULL"}};

// The observation schema is completed after this step, so its checkpoint table may be missing or lack columns.
Result<std::vector<std::string>> checkpoint_resets(sql::Connection& store, std::string_view table) {
  const auto columns = TRY(sql::table_column_names(store, table));
  std::vector<std::string> assignments;
  for (const auto& [column, value] : CURSOR_AT_START) {
    if (columns.contains(column)) assignments.push_back(fmt::format("{} = {}", column, value));
  }
  std::vector<std::string> statements;
  // With no column to reset, as when the table is missing, an UPDATE would have an empty SET list,
  // which is a syntax error.
  if (!assignments.empty()) {
    statements.push_back(
        fmt::format("UPDATE {} SET {} WHERE source = 'claude' AND session_id = ?1", table, join(assignments, ", ")));
  }
  // The UNION in this statement drops ids already seen, so the walk up the parents ends even if
  // the links form a circle.
  if (columns.contains("source_stamp")) statements.push_back(fmt::format(FORGET_STAMPS, table));
  return statements;
}

Result<void> rewind_sessions_with_orphaned_thinking(sql::Connection& store) {
  std::vector<std::string> statements = {std::string(FORGET_TRANSCRIPT_CURSORS)};
  for (const auto* table : {"session_hydration_checkpoints", "observation_hydration_checkpoints"}) {
    const auto resets = TRY(checkpoint_resets(store, table));
    statements.insert(statements.end(), resets.begin(), resets.end());
  }
  const auto sessions = TRY(store.all<std::string>(SESSIONS_WITH_ORPHANED_THINKING));
  for (const auto& session_id : sessions) {
    // Every statement takes the session's id as ?1 and nothing else, so one added to the list must
    // do the same.
    for (const auto& statement : statements) TRY(store.execute(statement, session_id));
  }
  return {};
}

}  // namespace

Result<void> migrate_claude_standalone_records(sql::Connection& store) {
  TRY(migrate_once(store, "claude_request_evidence_v2", repair_claude_assistant_rows));
  return migrate_once(store, STANDALONE_RECORDS, rewind_sessions_with_orphaned_thinking);
}

// Asks the ledger alone and does not look for affected sessions, so it stays true until the step
// has run, even in a store with nothing to rewind.
Result<bool> claude_standalone_records_pending(sql::Connection& store) {
  return !TRY(has_schema_migrations(store, {STANDALONE_RECORDS}));
}

}  // namespace zarvick
