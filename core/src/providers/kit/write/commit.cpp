/*
 * Writes one captured session into the store. `commit_session` decides whether the capture
 * replaces or merges, and sends each row through `RowWriter`, which stores it and notes its id.
 * For a replacement those notes tell the pruning what to spare, so all rows must be written before
 * it runs. The session's own row is then written from the summary. A failure returns at once and
 * leaves the earlier writes for the caller to roll back.
 */
#include "providers/kit/write/commit.h"

#include "base/cancellation.h"
#include "ingest/session_rows.h"
#include "json/write.h"
#include "providers/kit/write/native_order.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/parent_edge.h"
#include "providers/kit/write/remote_guard.h"

namespace zarvick::kit {
namespace {

/// Writes rows of any kind and notes what it has written.
struct RowWriter {
  sql::Connection& store;
  SessionKey session;
  /// When the session began, which decides whose a prompt that another session holds too is.
  std::optional<int64_t> started_ms;
  // Pruning after a complete capture drops local rows whose ids are not in here, so a new kind of
  // pruned row must note its id too.
  KeptNativeIds kept = {};
  uint64_t prompts = 0;
  uint64_t new_prompts = 0;

  Result<void> operator()(const SessionEventRow& event) {
    kept.events.emplace(event.event_uid);
    return upsert_session_event(store, event);
  }

  Result<void> operator()(const ToolCallRow& call) {
    kept.tool_calls.emplace(call.tool_use_id);
    // Only a call that states its own flag is settled here. For the others a separate outcome may
    // follow, or the pruning unsettles them.
    if (call.is_error) kept.settled_tool_calls.emplace(call.tool_use_id);
    return upsert_tool_call(store, call);
  }

  Result<void> operator()(const SessionRows::ToolOutcome& outcome) {
    kept.settled_tool_calls.emplace(outcome.tool_use_id);
    // An outcome without a flag says that the error state is unknown. The call is settled, so the
    // pruning will pass it by and the old flag has to be cleared here. Only rows that are purely
    // local are touched.
    if (outcome.is_error) return set_tool_call_error(store, session, outcome.tool_use_id, *outcome.is_error);
    return store.execute(
        "UPDATE tool_calls SET is_error = NULL "
        "WHERE source = ?1 AND session_id = ?2 AND tool_use_id = ?3 AND location = 'local' AND is_error IS NOT NULL",
        session.source, session.session_id, outcome.tool_use_id);
  }

  Result<void> operator()(const SessionMarkerRow& marker) {
    kept.markers.emplace(marker.marker_uid);
    TRY(upsert_session_marker(store, marker));
    return {};
  }

  Result<void> operator()(HistoryPromptRow prompt) {
    // A missing hash counts as empty, as it does when the history is repaired: a prompt at 1000
    // without one is noted as "1000:". The two spellings must agree, or a prompt just written
    // would look stale.
    kept.history.insert(history_key(prompt.timestamp_ms, prompt.prompt_hash.value_or("")));
    ++prompts;
    if (!prompt.session_started_ms) prompt.session_started_ms = started_ms;
    new_prompts += TRY(insert_history_prompt(store, prompt));
    return {};
  }

  Result<void> operator()(const SessionRows::Step& step) {
    new_prompts += TRY(step(store));
    return {};
  }
};

Result<void> restore_native_order(sql::Connection& store, const SessionRows& rows) {
  std::vector<EventPlace> desired;
  for (const auto& row : rows.rows()) {
    if (const auto* event = std::get_if<SessionEventRow>(&row)) desired.push_back({event->ts_ms, event->event_uid});
  }
  // The events of the answered times are now deleted, so the second pass must write them again, in
  // the capture's order. If a and b share a time but were stored as b, a, both go and come back as
  // a, b.
  const auto cleared = TRY(reorder_events_by_native_order(store, rows.session(), desired));
  for (const auto& row : rows.rows()) {
    const auto* event = std::get_if<SessionEventRow>(&row);
    if (event && cleared.contains(event->ts_ms)) TRY(upsert_session_event(store, *event));
  }
  return {};
}

Result<void> retire_what_was_replaced(sql::Connection& store, const CommitPolicy& policy, const SessionRows& rows,
                                      const KeptNativeIds& kept) {
  const auto session = rows.session();
  TRY(prune_stale_native_rows(store, session, kept, policy.history));
  TRY(drop_parent_edges_of_own_file(store, session, rows.path()));
  if (policy.withdraws_same_path) {
    // This call changes the store: the other sessions that it finds under this path are withdrawn,
    // and this session is spared by its id.
    TRY(find_sessions_sharing_raw_path(store, session.source, rows.path(), session.session_id));
  }
  return policy.reorders ? restore_native_order(store, rows) : Result<void>();
}

Result<void> replace_catalog_texts(sql::Connection& store, const CommitPolicy& policy, SessionKey session,
                                   const SessionSummary& summary) {
  std::optional<std::string> models;
  if (summary.models) models = json::to_text(json::array_of(*summary.models));
  if (!policy.clears_title) TRY(update_session_title(store, session, summary.title));
  // The first prompt is overwritten even by null, while missing models leave the stored ones. The
  // title changes here only under `clears_title`, where null clears it. The last condition skips a
  // row that already has these values, and IS NOT lets null equal null.
  return store.execute(
      "UPDATE sessions SET first_prompt = ?3, title = iif(?4, ?5, title), models_json = coalesce(?6, models_json) "
      "WHERE source = ?1 AND session_id = ?2 "
      "AND (first_prompt, title, models_json) IS NOT (?3, iif(?4, ?5, title), coalesce(?6, models_json))",
      session.source, session.session_id, summary.first_prompt, policy.clears_title, summary.title, models);
}

Result<void> write_summary(sql::Connection& store, const CommitPolicy& policy, const SessionRows& rows, bool replaces) {
  const auto& summary = rows.summary;
  const auto session = rows.session();
  // Without both activity times nothing of the summary is stored, neither the session's row nor
  // its title or first prompt.
  if (!summary.activity.first || !summary.activity.last) return {};
  const auto raw_path = utf8_lossy(rows.path());
  TRY(upsert_session_row(store,
                         {.session = session,
                          .cwd = summary.cwd,
                          .git_branch = summary.git_branch,
                          .first_activity_ms = *summary.activity.first,
                          .last_activity_ms = *summary.activity.last,
                          .last_assistant_text = replaces ? TextView(summary.last_assistant_text) : std::nullopt,
                          .raw_path = raw_path},
                         replaces ? SessionRowMode::Replace : SessionRowMode::Merge));
  if (replaces) return replace_catalog_texts(store, policy, session, summary);
  if (!policy.partial_fills_first_prompt || !summary.first_prompt) return {};
  return store.execute(
      "UPDATE sessions SET first_prompt = ?3 WHERE source = ?1 AND session_id = ?2 AND first_prompt IS NULL",
      session.source, session.session_id, summary.first_prompt);
}

}  // namespace

Result<uint64_t> commit_session(sql::Connection& store, const Label& label, const CommitPolicy& policy,
                                SessionRows& rows) {
  const auto session = rows.session();
  const bool replaces = !rows.is_partial() && !policy.always_merges;
  if (policy.checks_collision) TRY(check_native_id_collision(store, label, session.session_id, rows.path()));
  RemoteBackedSnapshot remote_rows;
  // Taken before `before_write` and the first row, so that the guard at the end can compare with
  // what was there before this commit.
  if (policy.guards) remote_rows = TRY(snapshot_remote_backed_rows(store, session));
  if (rows.before_write) TRY(rows.before_write(store, rows));

  RowWriter writer{store, session, rows.summary.activity.first};
  for (const auto& row : rows.rows()) {
    TRY(check_sweep_cancelled());
    // The writer is passed as an lvalue, so its notes and counts add up over the rows.
    TRY(std::visit(writer, row));
  }
  // Settling each call that was written makes the pruning leave its flag alone, so this must come
  // first.
  if (policy.keeps_error_flags) writer.kept.settled_tool_calls = writer.kept.tool_calls;
  if (replaces) TRY(retire_what_was_replaced(store, policy, rows, writer.kept));
  TRY(write_summary(store, policy, rows, replaces));
  TRY(record_inherited_continuity(store, session, utf8_lossy(rows.path()), rows.inherited(),
                                  rows.inherited_reference()));

  if (rows.after_write) TRY(rows.after_write(store, rows));
  TRY(guard_remote_backed_evidence(store, session, remote_rows));
  return policy.counts_known_prompts ? writer.prompts : writer.new_prompts;
}

}  // namespace zarvick::kit
