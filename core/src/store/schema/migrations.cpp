/*
 * Brings the tables and rows of older stores to the present shape. Three of the steps hand a
 * helper to `migrate_once`; the location step also ensures its columns on each call, and the
 * marker step goes by the table's columns instead of the ledger. The location step reads presences
 * that the local backfill adds to, so it has to run first: afterwards no backfilled session counts
 * as remote-only.
 */
#include "store/schema/migrations.h"

#include <string>
#include <utility>

#include "json/truncate.h"
#include "store/schema/columns.h"
#include "store/schema/feed_triggers.h"
#include "store/schema/ledger.h"
#include "store/schema/names.h"
#include "store/schema/tables.h"

namespace zarvick {
namespace {

// An edge without a child has no uid, and is skipped like a repeated one.
constexpr std::string_view COPY_OLD_RELATIONSHIPS = R"sql(
    INSERT OR IGNORE INTO session_relationships (
        source, parent_session_id, relationship_uid, child_session_id, relationship, identity_status, evidence_kind,
        child_has_events, created_ms, updated_ms)
    SELECT r.source, r.parent_session_id, 'child:' || r.child_session_id, r.child_session_id, r.relationship,
           'observed', 'legacy_hydration',
           EXISTS (SELECT 1 FROM session_events e WHERE e.source = r.source AND e.session_id = r.child_session_id),
           r.created_ms, r.created_ms
    FROM session_relationships_v1 r;
    DROP TABLE session_relationships_v1;)sql";

// `{0}` is the evidence table, repeated so that the subqueries refer to the row being updated. A
// session with only a remote presence gets 'remote'; one with a local presence too, or with none
// at all, keeps what its rows hold.
constexpr std::string_view MARK_REMOTE_ROWS = R"sql(
    UPDATE {0} SET location = 'remote'
    WHERE EXISTS (SELECT 1 FROM session_presences p
                  WHERE p.source = {0}.source AND p.session_id = {0}.session_id AND p.location = 'remote')
      AND NOT EXISTS (SELECT 1 FROM session_presences p
                      WHERE p.source = {0}.source AND p.session_id = {0}.session_id AND p.location = 'local'))sql";

// The sessions go first because their rows carry a path, a stamp and a discovery state. The second
// statement knows only that a session left evidence, and OR IGNORE makes it pass over a presence
// that is already there. Rows with an empty session id belong to no session and are left out.
constexpr std::string_view BACKFILL_LOCAL_PRESENCES = R"sql(
    INSERT OR IGNORE INTO session_presences (source, session_id, location, raw_locator, source_stamp, discovery_state)
    SELECT source, session_id, 'local', raw_path, source_stamp, discovery_state FROM sessions WHERE session_id <> '';

    INSERT OR IGNORE INTO session_presences (source, session_id, location)
    SELECT source, session_id, 'local' FROM history WHERE session_id <> ''
    UNION SELECT source, session_id, 'local' FROM session_events WHERE session_id <> ''
    UNION SELECT source, session_id, 'local' FROM tool_calls WHERE session_id <> ''
    UNION SELECT source, session_id, 'local' FROM file_edits WHERE session_id <> ''
    UNION SELECT source, session_id, 'local' FROM session_commit_links WHERE session_id <> '';)sql";

// clang-format off
const ColumnDefinitions TOOL_RESULT_COLUMNS = {
    {"tool_use_id"}, {"payload_bytes", "INTEGER"}, {"payload_truncated", "INTEGER"}, {"payload_hash"},
    {"call_index", "INTEGER"}, {"event_index", "INTEGER"}, {"result_status"}, {"event_source"}, {"error_signal"},
    {"subagent_session_id"}, {"agent_id"}};

// `payload_json` is among these because `convert_marker_details` both tests and fills it, so they
// must be ensured before it runs.
const ColumnDefinitions MARKER_COLUMNS = {
    {"message_id"}, {"parent_id"}, {"turn_id"}, {"subkind"}, {"text"}, {"payload_json"}};
// clang-format on

constexpr ColumnDefinition LOCATION_COLUMN = {
    "location", "TEXT NOT NULL DEFAULT 'local' CHECK(location = 'local' OR location = 'remote' OR location = 'both')"};

// The old table steps aside under another name, the present one is created in its place, and the
// copy script moves the rows and drops the old table. SQLite drops a table's indexes with it, so
// those that followed the rename are gone afterwards.
Result<void> rebuild_relationships(sql::Connection& store) {
  TRY(store.execute_script("ALTER TABLE session_relationships RENAME TO session_relationships_v1"));
  TRY(store.execute_script(RELATIONSHIP_TABLE_SCRIPT));
  return store.execute_script(COPY_OLD_RELATIONSHIPS);
}

Result<void> add_relationship_keys(sql::Connection& store) {
  // A table that already has the uid needs no rebuild; `migrate_once` then merely records the
  // name.
  if (TRY(has_columns(store, "session_relationships", {"relationship_uid"}))) return {};
  // Otherwise the rename would point the sessions' delete trigger at the table that is about to be dropped.
  TRY(store.execute_script("PRAGMA legacy_alter_table = ON"));
  const auto rebuilt = rebuild_relationships(store);
  const auto restored = store.execute_script("PRAGMA legacy_alter_table = OFF");
  return rebuilt ? restored : rebuilt;
}

Result<void> add_tool_result_columns(sql::Connection& store) {
  TRY(ensure_table_columns(store, "session_events", TOOL_RESULT_COLUMNS));
  return ensure_table_columns(store, "session_hydration_checkpoints", {{"last_tool_result_index", "INTEGER"}});
}

// Relies on the `location` columns, which `migrate_evidence_location` adds before it gets here.
// The same statement runs for each table, so the error names the one that failed.
Result<void> mark_remote_rows(sql::Connection& store) {
  for (const auto table : EVIDENCE_LOCATION_TABLES) {
    TRY(with_context(store.execute_script(fmt::format(MARK_REMOTE_ROWS, table)), "backfilling {}.location", table));
  }
  return {};
}

Result<void> backfill_local_presences(sql::Connection& store) { return store.execute_script(BACKFILL_LOCAL_PRESENCES); }

// Fills `payload_json` only where it is NULL, so a payload already written wins over the old
// detail. The rows are loaded in full first, so that no query is still reading the table while it
// is updated.
Result<void> convert_marker_details(sql::Connection& store) {
  const auto details = TRY(store.all<std::pair<int64_t, std::string>>(
      "SELECT id, detail_json FROM session_markers WHERE payload_json IS NULL AND detail_json IS NOT NULL"));
  for (const auto& [id, detail] : details) {
    const auto payload = json::truncate_json_text(detail);
    if (payload) TRY(store.execute("UPDATE session_markers SET payload_json = ? WHERE id = ?", payload, id));
  }
  // A column cannot be dropped while a trigger names it.
  TRY(drop_marker_update_trigger(store));
  // With the column gone, the test in `migrate_marker_payloads` is false on the next run and the
  // conversion is not repeated.
  return store.execute_script("ALTER TABLE session_markers DROP COLUMN detail_json");
}

}  // namespace

Result<void> migrate_relationship_keys(sql::Connection& store) {
  return migrate_once(store, "session_relationships_v2", add_relationship_keys);
}

Result<void> migrate_tool_result_fidelity(sql::Connection& store) {
  return migrate_once(store, "session_events_tool_result_fidelity_v1", add_tool_result_columns);
}

// The default of 'local' fills the existing rows as the column is added, which SQLite requires of
// a NOT NULL column, so the one-time step has only the remote rows left to change.
Result<void> migrate_evidence_location(sql::Connection& store) {
  for (const auto table : EVIDENCE_LOCATION_TABLES) TRY(ensure_table_columns(store, table, {LOCATION_COLUMN}));
  return migrate_once(store, "evidence_location_v1", mark_remote_rows);
}

Result<void> migrate_local_presences(sql::Connection& store) {
  return migrate_once(store, "session_presences_local_backfill_v1", backfill_local_presences);
}

// Tests for `detail_json` itself, so a store that still has the column is converted even if the
// name is recorded. Recording the name again changes nothing.
Result<void> migrate_marker_payloads(sql::Connection& store) {
  TRY(ensure_table_columns(store, "session_markers", MARKER_COLUMNS));
  if (TRY(has_columns(store, "session_markers", {"detail_json"}))) TRY(convert_marker_details(store));
  return record_schema_migrations(store, {"session_markers_v2"});
}

}  // namespace zarvick
