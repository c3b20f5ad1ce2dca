/*
 * Takes the lines a fork copied from its parent out of the fold and leaves one boundary marker for
 * each stretch. Records pass through absorb in line order; while the gate answers Continue they
 * gather in one open span with its lines, call ids, prompts and token totals. The record that
 * closes the stretch, or the end of the read, writes the marker and withdraws the rows that
 * earlier reads made of those lines. finish must come last, as it settles a span still open and
 * then drops outdated markers.
 */
#include "providers/codex/rollout/fork_replay.h"

#include "ingest/presence.h"
#include "json/truncate.h"

namespace zarvick::codex {
namespace {

json::Value boundary_payload(const ForkReplaySpan& span, const ForkReplayOutcome& closer, TextView parent,
                             bool inherits_baseline) {
  return json::Object{
      {"closed_by", closer.closed_by},
      {"closed_by_turn_id", closer.closed_by_turn_id},
      {"first_line", span.first_line},
      {"inherited_baseline", inherits_baseline ? json::Value("pending") : json::Value()},
      {"inherited_snapshot", span.inherited_snapshot},
      {"inherited_total_tokens", span.inherited_totals.transform([](const auto& totals) { return totals.total; })},
      {"last_line", span.last_line},
      {"parent_session_id", parent},
      {"replayed_lines", span.last_line - span.first_line + 1},
  };
}

/// The rows whose uid begins with one of the span's lines, but for its boundary marker.
Result<uint64_t> withdraw_lines(RecordRows& rows, KeyedTable table, const ForkReplaySpan& span,
                                std::string_view boundary_uid) {
  // The line number is cast because text would sort "10" before "9". A uid such as
  // "12:fork_replay" yields 12; one without a colon, or with nothing before it, is passed over.
  const std::string condition = fmt::format(
      "source = 'codex' AND session_id = ?1 AND instr({0}, ':') > 1 "
      "AND CAST(substr({0}, 1, instr({0}, ':') - 1) AS INTEGER) BETWEEN ?2 AND ?3 AND {0} != ?4",
      table.key_column);
  return drop_location_rows(rows.store, table.name, condition,
                            {rows.meta.session_id, span.first_line, span.last_line, boundary_uid});
}

/// An edit's id is its call's, a "#" and the file; "$" is the byte after "#".
Result<uint64_t> withdraw_call(RecordRows& rows, std::string_view call_id) {
  const sql::Arguments call{rows.meta.session_id, call_id};
  TRY(drop_location_rows(rows.store, "tool_calls", "source = 'codex' AND session_id = ?1 AND tool_use_id = ?2", call));
  // For call "c1" the range takes in "c1#a.cpp" but not "c10#a.cpp", since "0" sorts after "$".
  // Unlike a LIKE pattern, it gives "_" or "%" in an id no special meaning.
  return drop_location_rows(
      rows.store, "file_edits",
      "source = 'codex' AND session_id = ?1 AND tool_use_id >= ?2 || '#' AND tool_use_id < ?2 || '$'", call);
}

// Events and markers are found by line, but tool calls and edits only by call id, and prompts by
// time and text, which is why the span collects those as it goes.
Result<void> withdraw_rows(RecordRows& rows, const ForkReplaySpan& span, std::string_view boundary_uid) {
  for (const KeyedTable table : {EVENTS_TABLE, MARKERS_TABLE}) TRY(withdraw_lines(rows, table, span, boundary_uid));
  for (const std::string& call_id : span.call_ids) TRY(withdraw_call(rows, call_id));
  for (const auto& [ts_ms, prompt] : span.prompts) {
    TRY(rows.store.execute(
        "DELETE FROM history WHERE source = 'codex' AND session_id = ? AND timestamp_ms = ? AND prompt = ?",
        rows.meta.session_id, ts_ms, prompt));
  }
  return {};
}

}  // namespace

// The record at a boundary is already the fork's own: it answers false, so the caller still writes
// it. The stretch is settled first, so an inherited baseline is in place before that record can
// count tokens.
Result<bool> ForkReplay::absorb(const RolloutRecord& record) {
  const ForkReplayOutcome outcome = gate_.advance(record, record.line == 0);
  if (outcome.kind == ForkReplayOutcome::Continue) collect_fork_replay(record);
  if (outcome.kind == ForkReplayOutcome::Boundary && span_) TRY(apply_fork_replay(outcome));
  return outcome.kind == ForkReplayOutcome::Continue;
}

void ForkReplay::collect_fork_replay(const RolloutRecord& record) {
  if (!span_) {
    span_ = {.first_line = record.line,
             .ts_ms = record.ts_ms,
             .opened_without_parent_meta = gate_.opened_without_parent_meta()};
  }
  span_->last_line = record.line;
  if (const TextView call_id = non_empty(record.payload["call_id"].string())) span_->call_ids.emplace(*call_id);
  // A prompt usually comes as both an event and a response item. Each copy is listed with its own
  // time, so the history row is found whichever of them it was made from.
  if (auto message = codex_user_message(record); message && !is_codex_context_wrapper(message->text)) {
    span_->prompts.emplace_back(record.ts_ms, std::move(message->text));
  }
  if (record.payload_type != "token_count") return;
  const json::Value& info = record.payload["info"];
  // The latest readable totals win: after 900, then 1200, then a report without totals, the span
  // still holds 1200 and the snapshot that came with it.
  if (const auto totals = token_counters_from_json(info["total_token_usage"])) {
    span_->inherited_totals = totals;
    span_->inherited_snapshot = json::truncate_json_strings(info);
  }
}

Result<void> ForkReplay::apply_fork_replay(const ForkReplayOutcome& closer) {
  // Emptying span_ lets a later copied record open a new stretch and keeps finish from settling
  // this one twice.
  const ForkReplaySpan span = *std::exchange(span_, std::nullopt);
  const std::string& uid = boundary_uids_.emplace_back(line_uid(span.first_line, "fork_replay"));
  // A baseline is inherited only when a record closed the stretch, totals were seen and none is
  // set yet; a stretch cut off by the end of the file passes none on.
  const bool inherits_baseline = closer.closed_by && span.inherited_totals && !rows_.tokens.has_baseline();
  if (inherits_baseline) rows_.tokens.inherit_baseline(*span.inherited_totals, uid);
  rows_.state.previous_human_message.reset();

  const TextView parent = rows_.meta.forked_from;
  TRY(rows_.add_marker({.marker_uid = uid,
                        .ts_ms = span.ts_ms != 0 ? std::optional(span.ts_ms) : std::nullopt,
                        .parent_id = parent,
                        .turn_id = closer.closed_by_turn_id,
                        .kind = "fork_replay_boundary",
                        .subkind = span.opened_without_parent_meta ? "copied_history" : "session_meta",
                        .payload_json = json::to_text(boundary_payload(span, closer, parent, inherits_baseline))}));
  return withdraw_rows(rows_, span, uid);
}

// Only a read from the start has met all stretches, so a resumed one must leave other markers
// alone. If it met none, the list is empty, NOT IN holds for each row, and all the session's
// boundary markers go.
Result<void> ForkReplay::finish(bool read_from_start) {
  if (span_) TRY(apply_fork_replay({}));
  if (!read_from_start) return {};
  // Without the hint, statistics from a store of one session would have each rollout go through all markers.
  TRY(drop_location_rows(rows_.store, "session_markers",
                         "source = 'codex' AND unlikely(session_id = ?1) AND kind = 'fork_replay_boundary' "
                         "AND marker_uid NOT IN (SELECT value FROM json_each(?2))",
                         {rows_.meta.session_id, json::to_text(boundary_uids_)}));
  return {};
}

}  // namespace zarvick::codex
