/*
 * Completes the rows of one rollout read with values of the session and the fold, stores them, and
 * tracks what an earlier read left. Loading gathers the keys of the line rows already stored, each
 * row added strikes its key, and what remains after the last line is deleted. The other event
 * methods end in `add_event` and the line's marker in the second `add_marker`, which do the
 * striking.
 */
#include "providers/codex/rollout/record_rows.h"

#include "ingest/presence.h"

namespace zarvick::codex {
namespace {

/// A line's rows are keyed by its index, a colon and what the row is of.
constexpr std::string_view OF_LINES = "source = 'codex' AND session_id = ?1 AND {} GLOB '[0-9]*:*'";
/// Of those, the ones named in ?2.
constexpr std::string_view NAMED = "source = 'codex' AND session_id = ?1 AND {} IN (SELECT value FROM json_each(?2))";

// The pattern wants a leading digit and a colon, so a key such as "12:marker" is listed and
// "sqlite:thread" is not.
Result<std::set<std::string, std::less<>>> local_keys(sql::Connection& store, KeyedTable table,
                                                      std::string_view session_id) {
  const auto keys =
      TRY(store.all<std::string>(fmt::format("SELECT {0} FROM {1} WHERE {2} AND location <> 'remote'", table.key_column,
                                             table.name, fmt::format(fmt::runtime(OF_LINES), table.key_column)),
                                 session_id));
  return std::set<std::string, std::less<>>(std::move_iterator(keys.begin()), std::move_iterator(keys.end()));
}

Result<void> drop_keys(sql::Connection& store, KeyedTable table, std::string_view session_id,
                       const std::set<std::string, std::less<>>& keys) {
  if (keys.empty()) return {};
  const std::vector<std::string_view> listed(keys.begin(), keys.end());
  // The keys travel as one JSON array in ?2, so the statement keeps two parameters however many
  // rows go.
  TRY(drop_location_rows(store, table.name, fmt::format(fmt::runtime(NAMED), table.key_column),
                         {session_id, json::to_text(listed)}));
  return {};
}

}  // namespace

Result<EarlierLineRows> EarlierLineRows::load(sql::Connection& store, std::string_view session_id) {
  EarlierLineRows rows;
  rows.events_ = TRY(local_keys(store, EVENTS_TABLE, session_id));
  rows.markers_ = TRY(local_keys(store, MARKERS_TABLE, session_id));
  return rows;
}

void EarlierLineRows::note_event(std::string_view uid) {
  // A key that is not held, such as that of a row new in this read, is passed over.
  if (const auto found = events_.find(uid); found != events_.end()) events_.erase(found);
}

void EarlierLineRows::note_marker(std::string_view uid) {
  if (const auto found = markers_.find(uid); found != markers_.end()) markers_.erase(found);
}

std::string EarlierLineRows::events_text() const {
  return json::to_text(std::vector<std::string_view>(events_.begin(), events_.end()));
}

// Must follow the last line of a read from the start, since a row still to come would count as
// unwritten. Each set is emptied before its rows are deleted, so a second call finds nothing to
// drop.
Result<void> EarlierLineRows::drop_unwritten(sql::Connection& store, std::string_view session_id) {
  TRY(drop_keys(store, EVENTS_TABLE, session_id, std::exchange(events_, {})));
  return drop_keys(store, MARKERS_TABLE, session_id, std::exchange(markers_, {}));
}

Result<void> RecordRows::add_event(SessionEventRow row) {
  row.session = meta.session();
  row.project = row.cwd = meta.cwd;
  row.git_branch = meta.git_branch;
  row.turn_id = state.turn_id;
  ++events_written;
  earlier.note_event(row.event_uid);
  return upsert_session_event(store, row);
}

Result<void> RecordRows::add_model_event(SessionEventRow row) {
  // Thinking leaves a waiting usage untaken, so that a later event can claim it.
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
  // Goes straight to `add_event`, because `add_model_event` would put the current model and
  // request span over those kept with the usage.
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
  // Points into this call's own copy of the facts, which lives until `add_event` has returned.
  row.facts = &facts;
  return add_event(row);
}

Result<void> RecordRows::add_marker(uint64_t line, SessionMarkerRow row) {
  const std::string uid = line_uid(line, "marker");
  row.marker_uid = uid;
  if (row.ts_ms == 0) row.ts_ms.reset();
  return add_marker(row);
}

Result<void> RecordRows::add_marker(SessionMarkerRow row) {
  row.session = meta.session();
  earlier.note_marker(row.marker_uid);
  TRY(upsert_session_marker(store, row));
  return {};
}

Result<void> RecordRows::drop_unknown_marker(uint64_t line) {
  // The test of the kind spares a marker that the line has since been given under the same uid.
  TRY(drop_location_rows(store, "session_markers",
                         "source = 'codex' AND session_id = ? AND marker_uid = ? AND kind = 'unknown'",
                         {meta.session_id, line_uid(line, "marker")}));
  return {};
}

}  // namespace zarvick::codex
