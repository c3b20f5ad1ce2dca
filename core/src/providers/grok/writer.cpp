/*
 * Writes one session that has been read into the store: its chat, turn facts, markers, subagent
 * edges and session row, then its logged usage. The chat comes first, since it yields the events
 * that carry the turns' facts and the first prompt. Evidence is armed before the writes and
 * retired after them, so that what this read did not write can be told apart. The last steps read
 * back what the earlier ones stored, and an error in any step ends the write and is returned.
 */
#include "providers/grok/writer.h"

#include "base/cancellation.h"
#include "base/time.h"
#include "ingest/evidence_reconcile.h"
#include "ingest/relationship_edge.h"
#include "ingest/rows.h"
#include "ingest/session_rows.h"
#include "json/record.h"
#include "providers/grok/log_import.h"
#include "providers/grok/logged_usage.h"

namespace zarvick::grok {
namespace {

/// Answers the uids of the events that were given a turn's facts.
Result<std::vector<std::string>> write_turns(sql::Connection& store, const Session& session, WriteSummary& summary) {
  const LoggedTimes logged = TRY(LoggedTimes::read(store, session.id));
  std::vector<std::string> carriers;
  for (const auto& [index, uid] : summary.chat.usage_carriers) {
    TRY(check_sweep_cancelled());
    // The chat may hold more turns than the updates. Stopping here, rather than skipping, relies
    // on the carriers coming in ascending order of turn.
    if (index >= session.updates.turns.size()) break;
    const UpdateTurn& turn = session.updates.turns[index];
    // Counts the turn's own usage even where the log covers it.
    summary.turns_with_usage += turn.usage.has_value();
    // A turn without any facts leaves its event off the list, so that facts from an earlier read
    // are cleared from it.
    if (TRY(write_turn_usage(store, session.id, uid, turn, logged))) carriers.push_back(uid);
  }
  return carriers;
}

Result<uint64_t> write_sidecar_markers(sql::Connection& store, const Session& session) {
  uint64_t changes = 0;
  for (const SidecarMarker& marker : session.markers) {
    changes += TRY(upsert_session_marker(store, {.session = session.key(),
                                                 .marker_uid = marker.uid,
                                                 .ts_ms = marker.ts_ms,
                                                 .kind = marker.kind,
                                                 .subkind = marker.subkind,
                                                 .text = marker.text,
                                                 .payload_json = marker.payload_json}));
  }
  return changes;
}

Result<void> link_subagent(sql::Connection& store, SessionKey parent, const SubagentFile& child) {
  // A child without a session id cannot be looked up and counts as having no events. One that is
  // written later corrects this through refresh_grok_child_has_events.
  const bool has_events = child.session_id && TRY(session_has_events(store, {SOURCE, *child.session_id}));
  return upsert_relationship_edge(store, {.parent = parent,
                                          .evidence_kind = SUBAGENT_EVIDENCE,
                                          .child_session_id = child.session_id,
                                          .child_agent_type = child.agent_type,
                                          .child_agent_name = child.name,
                                          .child_model = child.model,
                                          .evidence_locator = child.path,
                                          .spawn_depth = 1,
                                          .spawned_at_ms = child.spawned_ms,
                                          .child_has_events = has_events});
}

Result<void> write_session_row(sql::Connection& store, const Session& session, TextView first_prompt) {
  const Summary& summary = session.summary;
  TRY(upsert_session_row(store,
                         {.session = session.key(),
                          .cwd = summary.cwd,
                          .git_branch = summary.git_branch,
                          .first_activity_ms = session.first_activity_ms,
                          .last_activity_ms = session.last_activity_ms,
                          .last_assistant_text = session.last_assistant_text,
                          .raw_path = session.raw_path},
                         SessionRowMode::Merge, DESCRIPTOR.catalog));
  TRY(update_session_title(store, session.key(), summary.title));
  // The upsert merges with an existing row. This plain update then sets its columns to exactly
  // what this read found, nulls included, so that no earlier value outlasts it. It needs the row
  // to exist, and an empty list of models is stored as null.
  return store.execute(
      "UPDATE sessions SET first_activity_ms = ?, last_activity_ms = ?, last_assistant_text = ?, "
      "models_json = NULLIF(?, '[]'), first_prompt = ?, session_kind = ? WHERE source = 'grok' AND session_id = ?",
      session.first_activity_ms, session.last_activity_ms, session.last_assistant_text, json::to_text(session.models),
      first_prompt, summary.session_kind, session.id);
}

/// A subagent is a session of its own, which may be written after its parent's edge.
Result<void> refresh_grok_child_has_events(sql::Connection& store, SessionKey session) {
  // Works from the child's side: it finds the edges that name this session as their child. Those
  // that are already right are not matched, so their updated_ms stays as it was.
  return store.execute(
      "UPDATE session_relationships SET child_has_events = ?1, updated_ms = ?2 "
      "WHERE source = 'grok' AND child_session_id = ?3 AND child_has_events <> ?1",
      TRY(session_has_events(store, session)), current_time_ms(), session.session_id);
}

}  // namespace

Result<WriteSummary> write_grok_session(sql::Connection& store, const Session& session) {
  // A pending replay is done before anything reads the log's rows, as write_turns does for its
  // logged times.
  TRY(replay_usage_if_marked(store, session.id, session.raw_path));
  // Must come before the first write, for retire_unwritten goes by what has been written since.
  auto reconcile = TRY(EvidenceReconcile::arm(store, session.key(), {.edge_evidence_kind = SUBAGENT_EVIDENCE}));

  WriteSummary summary{.chat = TRY(write_chat(store, session))};
  const auto usage_carriers = TRY(write_turns(store, session, summary));
  summary.marker_changes = summary.chat.marker_changes + TRY(write_sidecar_markers(store, session));
  for (const SubagentFile& child : session.subagents) TRY(link_subagent(store, session.key(), child));
  TRY(write_session_row(store, session, summary.chat.first_prompt));
  // The coverage below reads this number back, so it has to be stored by then.
  TRY(upsert_grok_session_turns(store, session.id, session.updates.turns.size()));
  const LoggedUsage logged = TRY(materialize_grok_unified_usage(store, session.id, session.created_ms));

  TRY(reconcile.retire_unwritten());
  // Follows the retiring, so that events which have just gone are not taken for the session's own.
  TRY(refresh_grok_child_has_events(store, session.key()));
  // Clears the facts left on events that no longer carry a turn, and keeps those that write_turns
  // has just confirmed. The coverage counts stored facts, so stale ones must be gone before it.
  TRY(clear_grok_update_usage(store, session.id, usage_carriers));
  if (logged.total_rows != 0) summary.log_coverage = TRY(grok_usage_turn_coverage(store, session.id));
  return summary;
}

}  // namespace zarvick::grok
