#include "providers/codex/rollout/record_rows.h"

#include "ingest/presence.h"

namespace zarvick::codex {

Result<void> RecordRows::add_event(SessionEventRow row) {
  row.session = meta.session();
  row.project = row.cwd = meta.cwd;
  row.git_branch = meta.git_branch;
  row.turn_id = state.turn_id;
  ++events_written;
  return upsert_session_event(store, row);
}

Result<void> RecordRows::add_model_event(SessionEventRow row) {
  const auto usage = row.kind == EventKind::Thinking ? std::nullopt : TRY(tokens.take_pending_usage());
  const std::string span = std::to_string(state.request_span);
  row.role = Role::Assistant;
  row.model = state.model;
  row.token_json = usage;
  row.request_span = span;
  tokens.note_event(row.event_uid, usage.has_value());
  return add_event(row);
}

Result<void> RecordRows::book_unclaimed_usage() {
  const auto unclaimed = tokens.take_unclaimed_usage();
  if (!unclaimed) return {};
  const std::string uid = line_uid(unclaimed->line, UNCLAIMED_LABEL);
  return add_event({.message_id = uid,
                    .ts_ms = unclaimed->ts_ms,
                    .role = Role::Assistant,
                    .model = unclaimed->model,
                    .token_json = unclaimed->token_json,
                    .event_uid = uid,
                    .request_span = unclaimed->request_span,
                    .raw_kind = UNCLAIMED_LABEL});
}

Result<void> RecordRows::add_tool_result(SessionEventRow row, ToolResultFacts facts) {
  progress.number_tool_result(facts, facts.tool_use_id.value_or(""));
  row.role = Role::ToolResult;
  row.kind = EventKind::ToolResult;
  row.facts = &facts;
  return add_event(row);
}

Result<void> RecordRows::add_marker(uint64_t line, SessionMarkerRow row) {
  const std::string uid = line_uid(line, "marker");
  row.session = meta.session();
  row.marker_uid = uid;
  if (row.ts_ms == 0) row.ts_ms.reset();
  TRY(upsert_session_marker(store, row));
  return {};
}

Result<void> RecordRows::drop_unknown_marker(uint64_t line) {
  TRY(drop_location_rows(store, "session_markers",
                         "source = 'codex' AND session_id = ? AND marker_uid = ? AND kind = 'unknown'",
                         {meta.session_id, line_uid(line, "marker")}));
  return {};
}

}  // namespace zarvick::codex
