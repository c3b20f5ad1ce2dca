/*
 * Writes one event into `session_events`, updating the row in place when the source, session and
 * event uid are already there. The public function finds the connection's memo, or makes one for
 * the single call, and passes it to `write_event`. That makes sure of the session's local
 * presence, chooses the project key candidates through the memo, and binds everything to one
 * statement. The statement makes the final choice of key, because only it sees the stored row.
 */
#include "ingest/evidence_reconcile.h"
#include "ingest/merge_rules.h"
#include "ingest/rows.h"
#include "ingest/session_memo.h"
#include "ingest/tool_result_facts.h"

namespace zarvick {
namespace {

// ?16 and ?17 are the project key of the event's directory with its method, ?41 and ?42 those of its session.
// ?43 asks to leave a row alone that would not change.
std::string event_upsert_sql() {
  // The key and its method are chosen by the same tests, so a stored pair comes from one place.
  // With no session key, a stored key "a" and a directory key "b", the row keeps "a" and its
  // method; "b" is taken only where nothing is stored.
  MergeRules rules("session_events");
  rules.replace({"project", "cwd", "git_branch", "message_id", "parent_id", "ts_ms", "role", "kind", "text", "model"})
      .replace({"provider", "tool_use_id", "payload_bytes", "payload_truncated", "payload_hash", "call_index"})
      .replace({"event_index", "result_status", "event_source", "error_signal", "subagent_session_id", "agent_id"})
      .replace({"request_id", "provider_message_id", "stop_reason", "agent_version", "is_sidechain", "is_meta"})
      .replace({"turn_id", "request_span", "raw_facts_version", "raw_kind", "control_kind", "record_token_json"})
      .fill({"token_json"}, "excluded.source NOT IN ('grok', 'codex')")
      .set("project_key", "COALESCE(?41, session_events.project_key, ?16)")
      .set("project_key_method",
           "CASE WHEN ?41 IS NOT NULL THEN ?42 "
           "WHEN session_events.project_key IS NOT NULL THEN session_events.project_key_method ELSE ?17 END")
      .join_location();
  // A new row has no stored key to prefer, so VALUES chooses only between the session's key and
  // the directory's. When ?43 is false the update always runs; when it is true, only if a column
  // differs.
  return fmt::format(
      "INSERT INTO session_events (source, session_id, project, cwd, git_branch, message_id, parent_id, ts_ms, role, "
      "kind, text, model, token_json, provider, event_uid, project_key, project_key_method, tool_use_id, "
      "payload_bytes, payload_truncated, payload_hash, call_index, event_index, result_status, event_source, "
      "error_signal, subagent_session_id, agent_id, request_id, provider_message_id, stop_reason, agent_version, "
      "is_sidechain, is_meta, turn_id, request_span, raw_facts_version, raw_kind, control_kind, record_token_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "COALESCE(?41, ?16), CASE WHEN ?41 IS NOT NULL THEN ?42 ELSE ?17 END, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, "
      "?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, ?38, ?39, ?40) "
      "ON CONFLICT(source, session_id, event_uid) DO UPDATE SET {} WHERE NOT ?43 OR {}",
      rules.assignments(), rules.differs());
}

// `memo` must belong to `store`, since its lookups run on the connection that it was made with.
Result<void> write_event(sql::Connection& store, SweepSessionMemo& memo, const SessionEventRow& row) {
  static const std::string SQL = event_upsert_sql();
  static const ToolResultFacts NO_FACTS{};
  static const StoredProjectKey NO_PROJECT{};
  const ToolResultFacts& facts = row.facts ? *row.facts : NO_FACTS;

  TRY(memo.ensure_local_presence(row.session));
  const StoredProjectKey& of_session = *TRY(memo.session_project(row.session));
  // The directory is resolved only when the session has no key, for otherwise COALESCE stops at
  // ?41 and never reaches ?16.
  const StoredProjectKey& of_directory = row.cwd && !of_session.key ? memo.directory_project(*row.cwd) : NO_PROJECT;

  // Noted before the statement runs, and so also for a row that the ?43 guard then leaves
  // unchanged.
  note_written_evidence(ReconcileEvidenceKind::Event, row.session, row.event_uid);
  // The arguments bind by position, so their order must match the numbers in the SQL: the
  // directory's key is the 16th, the session's the 41st.
  return store.execute(SQL, row.session.source, row.session.session_id, row.project, row.cwd, row.git_branch,
                       row.message_id, row.parent_id, row.ts_ms, row.role, row.kind, row.text, row.model,
                       row.token_json, row.provider, row.event_uid, of_directory.key, of_directory.method,
                       facts.tool_use_id, facts.payload_bytes, facts.payload_truncated, facts.payload_hash,
                       facts.call_index, facts.event_index, facts.result_status, facts.event_source, facts.error_signal,
                       facts.subagent_session_id, facts.agent_id,
                       first_present(row.request_id, row.request_id_fallback), row.provider_message_id,
                       first_present(row.stop_reason, row.stop_reason_fallback), row.agent_version, row.is_sidechain,
                       row.is_meta, row.turn_id, row.request_span, RAW_FACTS_VERSION, row.raw_kind, row.control_kind,
                       row.record_token_json, of_session.key, of_session.method, evidence_tracking());
}

}  // namespace

Result<void> upsert_session_event(sql::Connection& store, const SessionEventRow& row) {
  if (auto* memo = SweepSessionMemo::of(store)) return write_event(store, *memo, row);
  // Without a sweep's memo, each call repeats the presence insert and the project lookup.
  SweepSessionMemo for_this_row(store);
  return write_event(store, for_this_row, row);
}

}  // namespace zarvick
