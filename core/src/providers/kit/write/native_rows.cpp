/*
 * Removes the local side of stored sessions while keeping what remote evidence backs. Pruning
 * drops only the rows that the latest capture did not confirm. A withdrawal drops the whole local
 * side, settles the prompts, and then either deletes the session's row or refills its columns from
 * remote evidence. A check made before writing refuses an id that belongs to another existing
 * file. The queries for one session share their numbering: ?1 is the source and ?2 the session id.
 */
#include "providers/kit/write/native_rows.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "ingest/catalog_owner.h"

namespace zarvick::kit {
namespace {

// A row of these tables can belong to both sides at once, so the test for local presence accepts
// 'both' as well as 'local'.
constexpr std::string_view CONTENT_TABLES[] = {"session_events", "tool_calls", "file_edits", "session_markers"};
constexpr std::string_view LOCATED_TABLES[] = {"session_observations", "session_hydration_checkpoints",
                                               "session_presences"};

// The session's row goes only when no remote observation or presence and no content row of any
// location is left. Otherwise nothing is deleted, and the count of zero tells the caller to
// restore the row instead.
constexpr std::string_view DELETE_UNLESS_REMOTE = R"(
  DELETE FROM sessions WHERE source = ?1 AND session_id = ?2
    AND NOT EXISTS(SELECT 1 FROM session_observations WHERE source = ?1 AND session_id = ?2 AND location = 'remote')
    AND NOT EXISTS(SELECT 1 FROM session_presences WHERE source = ?1 AND session_id = ?2 AND location = 'remote')
    AND NOT EXISTS(SELECT 1 FROM session_events WHERE source = ?1 AND session_id = ?2)
    AND NOT EXISTS(SELECT 1 FROM tool_calls WHERE source = ?1 AND session_id = ?2)
    AND NOT EXISTS(SELECT 1 FROM session_markers WHERE source = ?1 AND session_id = ?2)
    AND NOT EXISTS(SELECT 1 FROM file_edits WHERE source = ?1 AND session_id = ?2))";

/// A column of `sessions`, the column of a remote observation that says the same, and where to look without one.
struct RemoteColumn {
  std::string_view name;
  std::string_view observed_as;
  std::string_view fallback;
};

// Each query serves as a single value and so ends in LIMIT 1. The first prompt falls back to the
// earliest history row that shares its time with a remote user event, and the last assistant text
// to the latest remote one.
constexpr RemoteColumn REMOTE_COLUMNS[] = {
    {"raw_path", "raw_locator",
     "SELECT raw_locator FROM session_presences WHERE source = ?1 AND session_id = ?2 AND location = 'remote' LIMIT 1"},
    {"source_stamp", "source_stamp",
     "SELECT source_stamp FROM session_presences WHERE source = ?1 AND session_id = ?2 AND location = 'remote' "
     "LIMIT 1"},
    {"first_prompt", "first_prompt",
     "SELECT prompt FROM history h WHERE source = ?1 AND session_id = ?2 AND EXISTS(SELECT 1 FROM session_events e "
     "WHERE e.source = h.source AND e.session_id = h.session_id AND e.role = 'user' AND e.location = 'remote' "
     "AND e.ts_ms = h.timestamp_ms) ORDER BY timestamp_ms, id LIMIT 1"},
    {"last_assistant_text", "last_assistant_text",
     "SELECT text FROM session_events WHERE source = ?1 AND session_id = ?2 AND location = 'remote' "
     "AND role = 'assistant' AND kind = 'text' ORDER BY ts_ms DESC, id DESC LIMIT 1"},
};

constexpr std::string_view RESTORE_DISCOVERY_STATE = R"(
  UPDATE sessions SET discovery_state = CASE
    WHEN EXISTS(SELECT 1 FROM session_events WHERE source = ?1 AND session_id = ?2)
      OR EXISTS(SELECT 1 FROM session_observations
                WHERE source = ?1 AND session_id = ?2 AND location = 'remote' AND discovery_state = 'full')
      OR EXISTS(SELECT 1 FROM session_presences
                WHERE source = ?1 AND session_id = ?2 AND location = 'remote' AND discovery_state = 'full')
    THEN 'full' ELSE 'shallow' END
  WHERE source = ?1 AND session_id = ?2)";

Result<void> restore_from_remote_evidence(sql::Connection& store, SessionKey session) {
  for (const auto& column : REMOTE_COLUMNS) {
    // The observation is asked first, then the fallback. If both are empty the column becomes
    // null, so a local path does not outlive the local session. The IS NOT test skips a column
    // that already has the right value, null included.
    const auto update = fmt::format(
        "UPDATE sessions SET {0} = COALESCE(({1}), ({2})) "
        "WHERE source = ?1 AND session_id = ?2 AND {0} IS NOT COALESCE(({1}), ({2}))",
        column.name, remote_observation_sql(column.observed_as), column.fallback);
    TRY(store.execute(update, session.source, session.session_id));
  }
  return store.execute(RESTORE_DISCOVERY_STATE, session.source, session.session_id);
}

// The text calls the session's row `s`, so a query that uses it must give `sessions` that alias.
// Its tests are joined by OR, so beside other conditions it needs parentheses.
std::string build_local_presence_condition() {
  constexpr std::string_view HAS_ROW =
      "EXISTS(SELECT 1 FROM {} t WHERE t.source = s.source AND t.session_id = s.session_id AND t.location {})";
  std::vector<std::string> tests{fmt::format(HAS_ROW, "session_presences", "= 'local'"),
                                 fmt::format(HAS_ROW, "session_observations", "= 'local'")};
  for (const auto table : CONTENT_TABLES) tests.push_back(fmt::format(HAS_ROW, table, "IN ('local', 'both')"));
  return join(tests, " OR ");
}

}  // namespace

Result<void> check_native_id_collision(sql::Connection& store, const Label& label, std::string_view session_id,
                                       std::string_view native_path) {
  const auto stored = TRY(stored_session_raw_path(store, {label.source, session_id}));
  // There is no conflict when the id is new, when both paths name one file, or when the stored
  // file is gone. So a session file that was moved from one folder to another keeps its id, while
  // a copy beside the original is refused.
  if (!stored || paths_name_same_file(*stored, native_path) || !path_exists(*stored)) return {};
  return label.fail(fmt::format("ID_COLLISION: native session {} at {} conflicts with {}", session_id,
                                utf8_lossy(native_path), *stored));
}

const std::string& local_presence_condition_sql() {
  static const std::string CONDITION = build_local_presence_condition();
  return CONDITION;
}

// False sorts before true, so 'legacy-unknown' connectors come last, and among the rest an
// available observation wins. The connector's id and instance then break ties, which keeps the
// choice stable between runs. An observation without a value is passed over even if it ranks
// first. The column goes into the SQL as it is, so it must be a plain column name.
std::string remote_observation_sql(std::string_view column) {
  return fmt::format(
      "SELECT {0} FROM session_observations WHERE source = ?1 AND session_id = ?2 AND location = 'remote' "
      "AND {0} IS NOT NULL "
      "ORDER BY connector_id = 'legacy-unknown', access_state != 'available', connector_id, connector_instance LIMIT 1",
      column);
}

Result<bool> has_rows_in(sql::Connection& store, SessionKey session, std::span<const KeyedTable> tables) {
  for (const auto& table : tables) {
    const auto query = fmt::format("SELECT 1 FROM {} WHERE source = ?1 AND session_id = ?2", table.name);
    if (TRY(store.has_row(query, session.source, session.session_id))) return true;
  }
  return false;
}

Result<void> prune_stale_native_rows(sql::Connection& store, SessionKey session, const KeptNativeIds& kept,
                                     HistoryStep history) {
  TRY(unsettle_tool_calls_except(store, session, kept.settled_tool_calls));
  TRY(drop_local_rows_except(store, EVENTS_TABLE, session, kept.events));
  TRY(drop_local_rows_except(store, TOOL_CALLS_TABLE, session, kept.tool_calls));
  TRY(drop_local_rows_except(store, MARKERS_TABLE, session, kept.markers));
  // The history step comes last because it matches prompts with the stored user events. Before the
  // stale events are dropped, a prompt could be matched with one that is about to go.
  return history(store, session, kept.history);
}

Result<void> withdraw_local_session(sql::Connection& store, SessionKey session, HistoryStep history) {
  TRY(drop_local_session_rows(store, session));
  // No prompt is kept by the capture here. With the usual step, one stays only if a user message
  // left in this session carries it; otherwise it moves to another session that has the message,
  // or is deleted.
  TRY(history(store, session, {}));
  for (const auto table : LOCATED_TABLES) {
    TRY(store.execute(fmt::format("DELETE FROM {} WHERE source = ?1 AND session_id = ?2 AND location = 'local'", table),
                      session.source, session.session_id));
  }
  if (TRY(store.change(DELETE_UNLESS_REMOTE, session.source, session.session_id)) > 0) return {};
  return restore_from_remote_evidence(store, session);
}

// Withdraws the source's other locally present sessions whose stored path is this same text. A
// null `keep` spares none, since IS NOT then holds for each id. The ids are all read before the
// first withdrawal, so the changes cannot disturb the query.
Result<void> find_sessions_sharing_raw_path(sql::Connection& store, std::string_view source,
                                            std::string_view native_path, TextView keep) {
  static const std::string SQL = fmt::format(
      "SELECT session_id FROM sessions s WHERE source = ?1 AND raw_path = ?2 AND session_id IS NOT ?3 AND ({})",
      local_presence_condition_sql());
  for (const auto& id : TRY(store.all<std::string>(SQL, source, utf8_lossy(native_path), keep))) {
    TRY(withdraw_local_session(store, {source, id}));
  }
  return {};
}

}  // namespace zarvick::kit
