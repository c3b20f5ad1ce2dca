#include "ingest/rows.h"

#include "ingest/evidence_reconcile.h"
#include "ingest/merge_rules.h"
#include "ingest/presence.h"
#include "ingest/session_memo.h"

namespace zarvick {
namespace {

Result<void> ensure_local_presence(sql::Connection& store, SessionKey session) {
  auto* memo = SweepSessionMemo::of(store);
  return memo ? memo->ensure_local_presence(session) : insert_session_presence(store, session, Location::Local);
}

// In both of these, ?10 says that evidence is being tracked: a row that would not change is then left alone.

std::string tool_call_upsert_sql() {
  MergeRules rules("tool_calls");
  rules.replace({"message_id", "name", "target", "args_json", "ts_ms"}).fill({"is_error"}).join_location();
  return fmt::format(
      "INSERT INTO tool_calls (source, session_id, message_id, tool_use_id, name, target, args_json, is_error, ts_ms) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(source, session_id, tool_use_id) DO UPDATE SET {} WHERE NOT ?10 OR {}",
      rules.assignments(), rules.differs());
}

std::string file_edit_upsert_sql() {
  MergeRules rules("file_edits");
  rules.replace({"message_id", "file_path", "tool_name", "ts_ms"})
      .fill({"git_branch", "cwd"}, "?10 AND file_edits.location = 'local'")
      .join_location();
  return fmt::format(
      "INSERT INTO file_edits (source, session_id, message_id, tool_use_id, file_path, tool_name, ts_ms, git_branch, "
      "cwd) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(source, session_id, tool_use_id) DO UPDATE SET {} WHERE NOT ?10 OR {}",
      rules.assignments(), rules.differs());
}

std::string marker_upsert_sql() {
  MergeRules rules("session_markers");
  rules.replace({"ts_ms", "message_id", "parent_id", "turn_id", "kind", "subkind", "text", "payload_json"})
      .join_location();
  return fmt::format(
      "INSERT INTO session_markers (source, session_id, marker_uid, ts_ms, message_id, parent_id, turn_id, kind, "
      "subkind, text, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(source, session_id, marker_uid) DO UPDATE SET {}",
      rules.assignments());
}

/// A stored prompt is never written again, so a full read corrects its project here.
Result<void> reconcile_history_projects(sql::Connection& store, SessionKey session, const HistoryPromptRow& row) {
  if (!evidence_tracking(session)) return {};
  note_written_prompt(session, row.timestamp_ms, row.prompt);
  return store.execute(
      "UPDATE history SET project = ?1 "
      "WHERE source = ?2 AND timestamp_ms = ?3 AND prompt = ?4 AND session_id = ?5 AND project IS NOT ?1",
      row.project, row.source, row.timestamp_ms, row.prompt, session.session_id);
}

// A prompt history may keep whole seconds where the session's transcript keeps milliseconds. Both name one prompt of
// the session, which is kept once, at the finer time.
constexpr int64_t MS_PER_SECOND = 1000;

bool is_whole_second(int64_t ms) { return ms % MS_PER_SECOND == 0; }

int64_t whole_second_of(int64_t ms) { return ms - (ms % MS_PER_SECOND + MS_PER_SECOND) % MS_PER_SECOND; }

/// Whether the session has the prompt at a finer time within the whole second that `row` gives.
Result<bool> has_finer_copy(sql::Connection& store, SessionKey session, const HistoryPromptRow& row) {
  if (!is_whole_second(row.timestamp_ms)) return false;
  return store.has_row(
      "SELECT 1 FROM history WHERE source = ?1 AND timestamp_ms > ?2 AND timestamp_ms < ?2 + ?3 AND prompt = ?4 "
      "AND session_id = ?5",
      session.source, row.timestamp_ms, MS_PER_SECOND, row.prompt, session.session_id);
}

Result<std::optional<int64_t>> find_session_prompt(sql::Connection& store, SessionKey session, int64_t timestamp_ms,
                                                   std::string_view prompt) {
  return store.find<int64_t>(
      "SELECT id FROM history WHERE source = ?1 AND timestamp_ms = ?2 AND prompt = ?3 AND session_id = ?4",
      session.source, timestamp_ms, prompt, session.session_id);
}

/// Moves the session's copy of the prompt at the whole second to the finer time of `row`, if it has one. A store of an
/// older version may hold both; the coarse one goes then.
Result<bool> refine_coarse_copy(sql::Connection& store, SessionKey session, const HistoryPromptRow& row) {
  if (is_whole_second(row.timestamp_ms)) return false;
  const int64_t second = whole_second_of(row.timestamp_ms);
  const auto coarse = TRY(find_session_prompt(store, session, second, row.prompt));
  if (!coarse) return false;
  const bool has_fine = TRY(find_session_prompt(store, session, row.timestamp_ms, row.prompt)).has_value();
  const std::string_view merge =
      has_fine ? "DELETE FROM history WHERE id = ?2" : "UPDATE OR IGNORE history SET timestamp_ms = ?1 WHERE id = ?2";
  const bool merged = TRY(store.change(merge, row.timestamp_ms, *coarse)) > 0;
  if (merged) note_written_prompt(session, second, row.prompt);
  return merged;
}

}  // namespace

Result<void> upsert_tool_call(sql::Connection& store, const ToolCallRow& row) {
  static const std::string SQL = tool_call_upsert_sql();
  TRY(ensure_local_presence(store, row.session));
  note_written_evidence(ReconcileEvidenceKind::ToolCall, row.session, row.tool_use_id);
  return store.execute(SQL, row.session.source, row.session.session_id, row.message_id, row.tool_use_id, row.name,
                       row.target, row.args_json, row.is_error, row.ts_ms, evidence_tracking());
}

Result<void> set_tool_call_error(sql::Connection& store, SessionKey session, std::string_view tool_use_id,
                                 bool is_error) {
  note_written_evidence(ReconcileEvidenceKind::ToolResult, session, tool_use_id);
  return store.execute(
      "UPDATE tool_calls SET is_error = ?1 "
      "WHERE source = ?2 AND session_id = ?3 AND tool_use_id = ?4 AND (NOT ?5 OR is_error IS NOT ?1)",
      is_error, session.source, session.session_id, tool_use_id, evidence_tracking());
}

Result<void> settle_tool_call_success(sql::Connection& store, SessionKey session, std::string_view tool_use_id) {
  note_written_evidence(ReconcileEvidenceKind::ToolResult, session, tool_use_id);
  return store.execute(
      "UPDATE tool_calls SET is_error = 0 WHERE source = ? AND session_id = ? AND tool_use_id = ? AND is_error IS NULL",
      session.source, session.session_id, tool_use_id);
}

Result<void> upsert_file_edit(sql::Connection& store, const FileEditRow& row) {
  static const std::string SQL = file_edit_upsert_sql();
  TRY(ensure_local_presence(store, row.session));
  note_written_evidence(ReconcileEvidenceKind::FileEdit, row.session, row.tool_use_id);
  return store.execute(SQL, row.session.source, row.session.session_id, row.message_id, row.tool_use_id, row.file_path,
                       row.tool_name, row.ts_ms, row.git_branch, row.cwd, evidence_tracking());
}

Result<uint64_t> upsert_session_marker(sql::Connection& store, const SessionMarkerRow& row) {
  static const std::string SQL = marker_upsert_sql();
  TRY(ensure_local_presence(store, row.session));
  note_written_evidence(ReconcileEvidenceKind::Marker, row.session, row.marker_uid);
  return store.change(SQL, row.session.source, row.session.session_id, row.marker_uid, row.ts_ms, row.message_id,
                      row.parent_id, row.turn_id, row.kind, row.subkind, row.text, row.payload_json);
}

Result<uint64_t> insert_history_prompt(sql::Connection& store, const HistoryPromptRow& row, Location location) {
  if (non_empty(row.session_id)) {
    const SessionKey session(row.source, *row.session_id);
    TRY(location == Location::Local ? ensure_local_presence(store, session)
                                    : insert_session_presence(store, session, location));
    TRY(reconcile_history_projects(store, session, row));
    if (TRY(has_finer_copy(store, session, row)) || TRY(refine_coarse_copy(store, session, row))) return 0;
  } else if (location == Location::Remote) {
    return fail("remote history requires a non-empty session id");
  }
  return store.change(
      "INSERT INTO history (source, session_id, project, prompt, prompt_hash, timestamp_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (source, timestamp_ms, prompt) DO UPDATE "
      "SET session_id = excluded.session_id, project = excluded.project "
      "WHERE ?7 IS NOT NULL AND excluded.session_id IS NOT NULL AND history.session_id IS NOT excluded.session_id "
      "AND ?7 < (SELECT first_activity_ms FROM sessions "
      "WHERE source = history.source AND session_id = history.session_id)",
      row.source, row.session_id, row.project, row.prompt, row.prompt_hash, row.timestamp_ms, row.session_started_ms);
}

}  // namespace zarvick
