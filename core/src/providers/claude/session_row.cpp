/*
 * Stores what the fold of a transcript says about its session: the session row, its tie to a
 * hosted session, and the evidence of continuity. The row is merged first and then corrected by
 * narrower updates that rely on its being there. A tie to a hosted session is noted as a
 * correlation at once, but becomes an edge only when the hosted session is present, either right
 * away or in the later pass over all correlations. Continuity likewise has two stages, with
 * evidence recorded for each transcript and reconciled afterwards.
 */
#include "providers/claude/session_row.h"

#include "base/time.h"
#include "continuity/evidence_store.h"
#include "continuity/reconcile.h"
#include "ingest/presence.h"
#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"
#include "providers/claude/continuity_fold.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/roots.h"
#include "sql/atomically.h"
#include "store/schema/names.h"

namespace zarvick::claude {
namespace {

// A missing first prompt clears the stored one, while a missing title or agent name keeps it. The
// last condition compares with IS NOT, which treats nulls as values, so a row that already holds
// the result is not written again.
Result<void> update_claude_session_names(sql::Connection& store, const ClaudeMetaFold& fold,
                                         std::string_view raw_path) {
  return store.execute(
      "UPDATE sessions SET first_prompt = ?3, title = COALESCE(?4, title), agent_name = COALESCE(?5, agent_name) "
      "WHERE source = 'claude' AND session_id = ?1 AND raw_path = ?2 "
      "AND (first_prompt, title, agent_name) IS NOT (?3, COALESCE(?4, title), COALESCE(?5, agent_name))",
      fold.session_id, raw_path, fold.first_prompt, fold.titles.title(), fold.titles.agent_name);
}

/// A session that was first read before any record had a time starts at 0, which merging would keep for ever.
Result<void> replace_unknown_start(sql::Connection& store, const ClaudeMetaFold& fold) {
  // Zero stands for an unknown time here, just as an absent one does, and would replace nothing.
  if (fold.first_ts.value_or(0) == 0) return {};
  // The test for 0 leaves a start that is already known alone, even if this transcript's is
  // earlier; that case is left to merging.
  return store.execute(
      "UPDATE sessions SET first_activity_ms = ? WHERE source = 'claude' AND session_id = ? AND first_activity_ms = 0",
      fold.first_ts, fold.session_id);
}

// The hosted session becomes the parent and the local one the child. Whether the child has events
// is looked up at the time of the call.
Result<void> link_materialized(sql::Connection& store, std::string_view remote_id, std::string_view local_id,
                               TextView evidence_ref) {
  const bool has_events = TRY(session_has_events(store, {SOURCE, local_id}));
  return upsert_relationship_edge(store, {.parent = {SOURCE, remote_id},
                                          .relationship = Relationship::MaterializedLocal,
                                          .evidence_kind = "claude_remote_session_id",
                                          .child_session_id = local_id,
                                          .evidence_ref = evidence_ref,
                                          .child_has_events = has_events});
}

}  // namespace

Result<void> write_claude_session_row(sql::Connection& store, std::string_view path,
                                      const ClaudeIdentityRead& identity) {
  const ClaudeMetaFold& fold = identity.fold;
  // The same converted text goes into the row and into the condition of the name update. With the
  // raw bytes, a path that is not valid UTF-8 would not match its own row.
  const std::string raw_path = utf8_lossy(path);
  // A transcript named as a subagent's may still be read as its session's, but it never stands for the session.
  const TextView own_path = is_agent_transcript_name(path) ? std::nullopt : TextView(raw_path);
  // A time that is not known is passed as 0, the value that replace_unknown_start looks for.
  const SessionRowUpdate row{.session = {SOURCE, *fold.session_id},
                             .cwd = fold.cwd,
                             .git_branch = fold.git_branch,
                             .first_activity_ms = fold.first_ts.value_or(0),
                             .last_activity_ms = fold.last_ts.value_or(0),
                             .last_assistant_text = fold.last_assistant_text,
                             .raw_path = own_path};
  TRY(upsert_session_row(store, row, SessionRowMode::Merge, DESCRIPTOR.catalog));
  // Has to follow the merge, which may be what creates the row.
  TRY(replace_unknown_start(store, fold));
  TRY(kit::write_inherited_marker(store, row.session, fold.inherited, INHERITED_REFERENCE));
  // The names may come from contents that the file no longer has. The merged row and the inherited
  // marker are kept even so.
  if (identity.report.rewritten_during_read) return {};
  return update_claude_session_names(store, fold, raw_path);
}

Result<void> write_claude_identity_correlation(sql::Connection& store, const ClaudeMetaFold& fold, bool link) {
  // Equal ids mean that there is no separate hosted session to relate.
  if (!fold.remote_session_id || fold.remote_session_id == fold.session_id) return {};
  // The conflict key leaves out the remote id, so a local session has one such correlation, and a
  // different remote id replaces the former.
  TRY(store.execute(
      "INSERT INTO session_identity_correlations (source, local_session_id, remote_session_id, relationship, "
      "evidence_kind, updated_ms) VALUES ('claude', ?, ?, 'materialized_local', 'claude_remote_session_id', ?) "
      "ON CONFLICT(source, local_session_id, relationship) DO UPDATE SET "
      "remote_session_id = excluded.remote_session_id, evidence_kind = excluded.evidence_kind, "
      "updated_ms = excluded.updated_ms",
      fold.session_id, fold.remote_session_id, current_time_ms()));
  // The correlation is already stored at this point, so a hosted session that turns up later can
  // still be linked by link_claude_remote_correlations.
  if (!link || !TRY(has_remote_presence(store, {SOURCE, *fold.remote_session_id}))) return {};
  return link_materialized(store, *fold.remote_session_id, *fold.session_id, std::nullopt);
}

Result<void> link_claude_remote_correlations(sql::Connection& store) {
  // The join on remote presences passes over correlations whose hosted session is not known yet;
  // they stay for a later call.
  const auto pairs = TRY(store.all<std::pair<std::string, std::string>>(
      "SELECT c.remote_session_id, c.local_session_id FROM session_identity_correlations c JOIN session_presences p "
      "ON p.source = c.source AND p.session_id = c.remote_session_id AND p.location = 'remote' "
      "WHERE c.source = 'claude' AND c.relationship = 'materialized_local'"));
  // Pairs linked before are selected again, so this relies on the edge being an upsert.
  for (const auto& [remote_id, local_id] : pairs) TRY(link_materialized(store, remote_id, local_id, remote_id));
  return {};
}

Result<void> record_claude_continuity(sql::Connection& store, std::string_view path, const ClaudeMetaFold& fold) {
  return record_continuity_evidence(store, SOURCE, path, claude_continuity_of(fold, path));
}

Result<void> reconcile_claude_continuity(sql::Connection& store) {
  // The last member is the uid mark for records that found no match, which the reconciling needs
  // besides the source and the evidence kind.
  constexpr ContinuitySource CONTINUITY{SOURCE, "claude_transcript_continuity", CLAUDE_UID_UNMATCHED};
  return sql::atomically(store, [&] { return reconcile_pending_continuity(store, CONTINUITY); });
}

}  // namespace zarvick::claude
