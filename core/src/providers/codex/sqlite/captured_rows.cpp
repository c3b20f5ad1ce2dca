/*
 * Removes the rows that a capture left in the store for a Codex session, and keeps the capture's
 * list of prompt ids. The shared state is the JSON payload of the thread marker, from which the
 * content hash, the rollout offset and the history ids are read by path. A new capture clears the
 * rows when the hash differs, and a rollout clears them when it reaches the offset; both go
 * through the same sequence of deletes. That sequence takes the marker too, so the session then
 * counts as not captured until a marker is written again.
 */
#include "providers/codex/sqlite/captured_rows.h"

#include "json/record.h"
#include "providers/codex/sqlite/thread.h"

namespace zarvick::codex {
namespace {

/// Rollout events have no raw kind, except for images, whose uid begins with their line.
constexpr std::string_view ITEM_EVENTS =
    "session_events WHERE source = 'codex' AND session_id = ?1 AND ("
    "(raw_kind IN ('userMessage', 'agentMessage', 'reasoning', 'commandExecution', 'mcpToolCall', "
    "'collabAgentToolCall', 'webSearch', 'fileChange') "
    "AND (event_uid = message_id OR event_uid = message_id || ':result')) "
    "OR (raw_kind = 'input_image' AND event_uid LIKE message_id || ':input_image:%'))";

// Ids that were taken off the marker's list are not found here, so prompts that the history file
// has as well outlive the capture.
constexpr std::string_view DELETE_CAPTURED_PROMPTS =
    "DELETE FROM history WHERE source = 'codex' AND session_id = ?1 AND id IN ("
    "SELECT json_each.value FROM session_markers, json_each(session_markers.payload_json, '$.history_ids') "
    "WHERE source = 'codex' AND session_id = ?1 AND marker_uid = 'sqlite:thread' AND subkind = 'sqlite')";

// The evidence kind decides which end of the edge must be this session: item evidence goes only
// where it is the parent, thread source evidence only where it is the child, and spawn edges go
// from either end.
constexpr std::string_view DELETE_CAPTURED_EDGES =
    "DELETE FROM session_relationships WHERE "
    "(source = 'codex' AND parent_session_id = ?1 "
    "AND evidence_kind IN ('codex_sqlite_item', 'codex_thread_spawn_edge')) "
    "OR (source = 'codex' AND child_session_id = ?1 "
    "AND evidence_kind IN ('codex_thread_spawn_edge', 'codex_sqlite_thread_source'))";

/// The member of the thread marker's payload at this JSON path; absent when there is no marker or no such member.
template <class T>
Result<std::optional<T>> thread_marker_member(sql::Connection& store, std::string_view session_id,
                                              std::string_view path) {
  // The outer optional is empty without a marker and the inner one when the JSON path yields NULL;
  // value_or folds both into one absent value.
  return TRY(store.find<std::optional<T>>("SELECT json_extract(payload_json, ?) FROM session_markers "
                                          "WHERE source = 'codex' AND session_id = ? AND marker_uid = ?",
                                          path, session_id, THREAD_MARKER_UID))
      .value_or(std::nullopt);
}

/// The prompts are found through a marker and the tool calls through the events, so each goes before those.
Result<void> delete_codex_sqlite_rows(sql::Connection& store, std::string_view session_id) {
  TRY(store.execute(DELETE_CAPTURED_PROMPTS, session_id));
  // The fragment also uses ?1, so the one bound session id serves both the outer statement and the
  // subquery.
  TRY(store.execute(fmt::format("DELETE FROM tool_calls WHERE source = 'codex' AND session_id = ?1 "
                                "AND message_id IN (SELECT message_id FROM {})",
                                ITEM_EVENTS),
                    session_id));
  // File edits are matched by their tool name and not through the events, so this step does not
  // depend on the order.
  TRY(store.execute("DELETE FROM file_edits WHERE source = 'codex' AND session_id = ? AND tool_name = 'fileChange'",
                    session_id));
  TRY(store.execute(fmt::format("DELETE FROM {}", ITEM_EVENTS), session_id));
  return store.execute("DELETE FROM session_markers WHERE source = 'codex' AND session_id = ? AND subkind = 'sqlite'",
                       session_id);
}

}  // namespace

// Edges are handled apart from the other rows: with_relationships deletes them even when the hash
// is equal, and without it they stay even when the hash differs.
Result<void> clear_codex_sqlite_rows(sql::Connection& store, std::string_view session_id, std::string_view content_hash,
                                     bool with_relationships) {
  const auto previous_hash = TRY(thread_marker_member<std::string>(store, session_id, "$.content_hash"));
  // An absent hash differs from any given one, so a session without a marker is cleared as well.
  if (previous_hash != content_hash) TRY(delete_codex_sqlite_rows(store, session_id));
  return with_relationships ? store.execute(DELETE_CAPTURED_EDGES, session_id) : Result<void>();
}

Result<bool> has_codex_capture(sql::Connection& store, std::string_view session_id) {
  return store.has_row("SELECT 1 FROM session_markers WHERE source = 'codex' AND session_id = ? AND marker_uid = ?",
                       session_id, THREAD_MARKER_UID);
}

Result<bool> apply_codex_sqlite_handoff(sql::Connection& store, std::string_view session_id,
                                        std::string_view rollout_path) {
  const auto offset = TRY(thread_marker_member<int64_t>(store, session_id, "$.next_rollout_byte_offset"));
  // No marker, no offset in it and a rollout that is still too short all end here, with the store
  // unchanged.
  if (!offset || !rollout_reaches(rollout_path, *offset)) return false;
  TRY(delete_codex_sqlite_rows(store, session_id));
  TRY(store.execute(DELETE_CAPTURED_EDGES, session_id));
  return true;
}

Result<std::vector<int64_t>> captured_history_ids(sql::Connection& store, std::string_view session_id) {
  // json_extract gives an array back as its JSON text, hence the string that is parsed below; a
  // missing list reads as an empty one.
  const auto list = TRY(thread_marker_member<std::string>(store, session_id, "$.history_ids"));
  return json::parse_as<std::vector<int64_t>>(list.value_or("[]"));
}

Result<void> update_codex_history_ids(sql::Connection& store, const HistoryPromptRow& prompt) {
  if (!prompt.session_id) return {};
  // A prompt of the history file at a whole second is the one stored at a finer time within it.
  const int64_t span_ms = prompt.timestamp_ms % 1000 == 0 ? 1000 : 1;
  // A prompt at 5000 matches rows from 5000 to 5999 and one at 5250 matches 5250 alone; the
  // earliest row with the same text is taken.
  const auto history_id =
      TRY(store.find<int64_t>("SELECT id FROM history WHERE source = 'codex' AND session_id = ? AND timestamp_ms >= ?3 "
                              "AND timestamp_ms < ?3 + ?4 AND prompt = ?2 ORDER BY timestamp_ms LIMIT 1",
                              prompt.session_id, prompt.prompt, prompt.timestamp_ms, span_ms));
  if (!history_id) return {};
  auto ids = TRY(captured_history_ids(store, *prompt.session_id));
  // When nothing was erased, the row is not on the capture's list and the marker needs no rewrite.
  if (std::erase(ids, *history_id) == 0) return {};
  // json(?) stores the list as an array; as plain text it would become one JSON string, and
  // json_each would no longer yield the single ids.
  return store.execute(
      "UPDATE session_markers SET payload_json = json_set(payload_json, '$.history_ids', json(?)) "
      "WHERE source = 'codex' AND session_id = ? AND marker_uid = ?",
      json::to_text(ids), prompt.session_id, THREAD_MARKER_UID);
}

}  // namespace zarvick::codex
