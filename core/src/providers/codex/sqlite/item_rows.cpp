/*
 * Turns captured items into event, image, marker and delegation rows, and holds back what the
 * store or the rollout already has. An event passes the check for its call part, then the check
 * for the same message under another uid, and for text the check for a twin in the rollout, before
 * it is written. Pairings with the rollout are kept as markers, so a later capture can repeat the
 * decision from the store.
 */
#include "providers/codex/sqlite/item_rows.h"

#include "ingest/session_rows.h"
#include "providers/codex/delegation.h"
#include "providers/codex/rollout/format.h"

namespace zarvick::codex {

Result<bool> ItemRows::add_event(const Item& item, SessionEventRow row) {
  if (row.event_uid.empty()) row.event_uid = item.id;
  // Request and result are checked apart: when the rollout has only the request, the item's tool
  // use is left out here and its result can still be written.
  if (row.kind == EventKind::ToolUse && twins_.has(RolloutTwins::CallPart::Request, item.id)) return false;
  if (row.kind == EventKind::ToolResult && twins_.has(RolloutTwins::CallPart::Result, item.id)) return false;
  if (TRY(is_stored_under_another_uid(item, row))) return false;
  if (row.kind == EventKind::Text && row.text) {
    if (TRY(overlaps_rollout(item, item.id, {row.role, false, std::string(*row.text)}))) return false;
    // Only user text is given a control kind; other roles keep what the caller set.
    if (row.role == Role::User) row.control_kind = user_control_kind(*row.text);
  }
  row.model = thread.model;
  row.raw_kind = item.kind;
  TRY(write_event(item, row));
  return true;
}

bool ItemRows::rollout_has_call_without_edits(const Item& item) const {
  return twins_.has(RolloutTwins::CallPart::Request, item.id) && !twins_.has(RolloutTwins::CallPart::Edits, item.id);
}

Result<void> ItemRows::add_image(const Item& item, size_t index, std::string_view text) {
  // Compares by text and not by uid, so an image counts as stored whatever index its uid carries.
  const bool is_stored = TRY(store.has_row(
      "SELECT 1 FROM session_events INDEXED BY idx_session_events_session_message "
      "WHERE source = 'codex' AND session_id = ? AND message_id = ? AND raw_kind = 'input_image' AND text = ?",
      thread.id, item.id, text));
  // For item "m1" and index 0 this is "m1:input_image:0", the pattern by which the captured images
  // are later found for deletion.
  const std::string uid = fmt::format("{}:input_image:{}", item.id, index);
  if (is_stored || TRY(overlaps_rollout(item, uid, {Role::User, true, std::string(text)}))) return {};
  return write_event(item, {.role = Role::User, .text = text, .event_uid = uid, .raw_kind = "input_image"});
}

Result<void> ItemRows::add_marker(std::string_view uid, int64_t ts_ms, std::string_view kind,
                                  const json::Value& payload, TextView turn_id) {
  // The fixed subkind is what ties a marker to the capture: clearing the captured rows deletes the
  // session's markers by it.
  TRY(upsert_session_marker(store, {.session = session(),
                                    .marker_uid = uid,
                                    .ts_ms = ts_ms,
                                    .turn_id = turn_id,
                                    .kind = kind,
                                    .subkind = "sqlite",
                                    .payload_json = json::to_text(payload)}));
  return {};
}

Result<void> ItemRows::add_delegation(RelationshipEdgeRow edge) {
  // The edge must already name its child, which is dereferenced here.
  edge.child_has_events = TRY(session_has_events(store, {SOURCE, *edge.child_session_id}));
  return write_codex_delegation(store, edge);
}

// Overwrites the session, place, message id, time and turn of the row, so values that a caller set
// for these are lost.
Result<void> ItemRows::write_event(const Item& item, SessionEventRow row) {
  row.session = session();
  row.project = row.cwd = thread.cwd;
  row.git_branch = thread.branch;
  row.message_id = item.id;
  row.ts_ms = item.ts;
  row.turn_id = item.turn_id;
  return upsert_session_event(store, row);
}

/// The indexes are named because statistics from a small store would lead to a pass over the session for each item.
Result<bool> ItemRows::is_stored_under_another_uid(const Item& item, const SessionEventRow& row) {
  // The row's own uid is excluded, so an event that is captured again does not block its own
  // update.
  return store.has_row(
      "SELECT 1 FROM session_events INDEXED BY idx_session_events_session_message "
      "WHERE source = 'codex' AND session_id = ?1 AND message_id = ?2 AND event_uid <> ?3 AND role = ?4 AND kind = ?5 "
      "UNION ALL SELECT 1 FROM session_events INDEXED BY idx_session_events_provider_message "
      "WHERE source = 'codex' AND session_id = ?1 AND provider_message_id = ?2 "
      "AND event_uid <> ?3 AND role = ?4 AND kind = ?5",
      thread.id, item.id, row.event_uid, row.role, row.kind);
}

/// Whether the event `uid` has a twin in the rollout, found now or by an earlier capture.
Result<bool> ItemRows::overlaps_rollout(const Item& item, std::string_view uid, const RolloutTwins::Content& content) {
  const std::string marker_uid = fmt::format("sqlite:overlap:{}", uid);
  const bool was_paired =
      TRY(store.has_row("SELECT 1 FROM session_markers WHERE source = 'codex' AND session_id = ? AND marker_uid = ?",
                        thread.id, marker_uid));
  if (was_paired) return true;
  const auto twin = twins_.claim(content, item.ts);
  if (!twin) return false;
  // Records the pairing under the item's event uid; the lookup above then answers for it without
  // claiming a twin again.
  TRY(add_marker(marker_uid, item.ts, "rollout_overlap", json::Object{{"rollout_event_uid", *twin}}, item.turn_id));
  return true;
}

}  // namespace zarvick::codex
