#include "ingest/presence.h"

#include "json/record.h"
#include "store/schema/names.h"

namespace zarvick {
namespace {

/// Deleting a session's row takes its relationships with it, so they are put aside meanwhile.
Result<void> delete_session_keeping_relationships(sql::Connection& store, SessionKey session) {
  TRY(store.execute(
      "CREATE TEMP TABLE IF NOT EXISTS retained_relationships AS SELECT * FROM session_relationships WHERE 0"));
  TRY(store.execute("DELETE FROM retained_relationships"));
  TRY(store.execute(
      "INSERT INTO retained_relationships "
      "SELECT * FROM session_relationships WHERE source = ?1 AND parent_session_id = ?2 UNION ALL "
      "SELECT * FROM session_relationships WHERE source = ?1 AND child_session_id = ?2 AND parent_session_id <> ?2",
      session.source, session.session_id));
  TRY(store.execute("DELETE FROM sessions WHERE source = ? AND session_id = ?", session.source, session.session_id));
  TRY(store.execute("INSERT OR IGNORE INTO session_relationships SELECT * FROM retained_relationships"));
  return store.execute("DELETE FROM retained_relationships");
}

}  // namespace

Result<void> insert_session_presence(sql::Connection& store, SessionKey session, Location location) {
  return store.execute("INSERT OR IGNORE INTO session_presences (source, session_id, location) VALUES (?, ?, ?)",
                       session.source, session.session_id, location);
}

Result<void> upsert_session_presence(sql::Connection& store, const SessionPresenceRow& row) {
  return store.execute(
      "INSERT INTO session_presences (source, session_id, location, raw_locator, source_stamp, discovery_state) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(source, session_id, location) DO UPDATE SET "
      "raw_locator = COALESCE(excluded.raw_locator, session_presences.raw_locator), "
      "source_stamp = COALESCE(excluded.source_stamp, session_presences.source_stamp), "
      "discovery_state = CASE WHEN session_presences.discovery_state = 'full' THEN 'full' "
      "ELSE COALESCE(excluded.discovery_state, session_presences.discovery_state) END",
      row.session.source, row.session.session_id, row.location, row.raw_locator, row.source_stamp, row.discovery_state);
}

Result<bool> has_remote_presence(sql::Connection& store, SessionKey session) {
  return store.has_row("SELECT 1 FROM session_presences WHERE source = ? AND session_id = ? AND location = 'remote'",
                       session.source, session.session_id);
}

// The delete and the update carry triggers, so each opens a statement journal, and every full-text table that the
// transaction has written writes out what it holds, even where no row matches, as in nearly every retirement of a
// session's first read. A read that finds no row spares both.
Result<uint64_t> drop_location_rows(sql::Connection& store, std::string_view table, std::string_view condition,
                                    const sql::Arguments& values, Location location) {
  const Location other = location == Location::Local ? Location::Remote : Location::Local;
  if (!TRY(store.has_row(
          fmt::format("SELECT 1 FROM {} WHERE ({}) AND location <> '{}'", table, condition, name_of(other)), values))) {
    return 0;
  }
  const uint64_t deleted = TRY(store.change(
      fmt::format("DELETE FROM {} WHERE ({}) AND location = '{}'", table, condition, name_of(location)), values));
  TRY(store.execute(
      fmt::format("UPDATE {} SET location = '{}' WHERE ({}) AND location = 'both'", table, name_of(other), condition),
      values));
  return deleted;
}

Result<void> drop_local_session_rows(sql::Connection& store, SessionKey session) {
  for (const auto table : EVIDENCE_LOCATION_TABLES) {
    TRY(drop_location_rows(store, table, "source = ? AND session_id = ?", {session.source, session.session_id}));
  }
  return {};
}

Result<uint64_t> drop_local_rows_except(sql::Connection& store, KeyedTable table, SessionKey session,
                                        const RowKeys& kept) {
  const auto unlisted =
      fmt::format("source = ?1 AND session_id = ?2 AND {} NOT IN (SELECT value FROM json_each(?3))", table.key_column);
  return drop_location_rows(store, table.name, unlisted, {session.source, session.session_id, json::to_text(kept)});
}

Result<void> unsettle_tool_calls_except(sql::Connection& store, SessionKey session, const RowKeys& settled) {
  return store.execute(
      "UPDATE tool_calls SET is_error = NULL WHERE source = ?1 AND session_id = ?2 AND location = 'local' "
      "AND is_error IS NOT NULL AND tool_use_id NOT IN (SELECT value FROM json_each(?3))",
      session.source, session.session_id, json::to_text(settled));
}

Result<void> forget_local_session(sql::Connection& store, SessionKey session) {
  if (TRY(has_remote_presence(store, session))) return {};
  TRY(store.execute("DELETE FROM session_presences WHERE source = ? AND session_id = ? AND location = 'local'",
                    session.source, session.session_id));
  const bool is_listed = TRY(
      store.has_row("SELECT 1 FROM sessions WHERE source = ? AND session_id = ?", session.source, session.session_id));
  return is_listed ? delete_session_keeping_relationships(store, session) : Result<void>();
}

}  // namespace zarvick
