/*
 * Stores what a fold of a rollout yields beyond its rows: the cursor, the session's row and
 * columns, and a subagent's link to its parent. ingest_codex_rollout_file runs the fold, and its
 * result feeds write_rollout_session_row and then write_derived_columns, which only updates a row
 * that exists. A subagent's session is instead taken off the local list and filed under its parent
 * by file_under_parent.
 */
#include "providers/codex/rollout/ingest.h"

#include "ingest/presence.h"
#include "ingest/session_rows.h"
#include "providers/codex/delegation.h"
#include "transcript/cursor_store.h"

namespace zarvick::codex {
namespace {

// Needs meta.parent_session_id to be set. file_under_parent calls it after unlisting, so
// child_has_events tells what is stored at that point.
Result<void> codex_delegated_relationship(sql::Connection& store, std::string_view path, const CodexRolloutMeta& meta) {
  const bool has_events = TRY(session_has_events(store, meta.session()));
  return write_codex_delegation(store, {.parent = {SOURCE, *meta.parent_session_id},
                                        .evidence_kind = "codex_session_meta",
                                        .child_session_id = meta.session_id,
                                        .child_agent_type = meta.subagent,
                                        .evidence_locator = utf8_lossy(path),
                                        .evidence_ref = meta.thread_spawn_parent,
                                        .spawned_at_ms = meta.record_timestamp_ms,
                                        .child_has_events = has_events});
}

}  // namespace

Result<CodexRolloutFoldResult> ingest_codex_rollout_file(sql::Connection& store, std::string_view path,
                                                         const CodexRolloutMeta& meta, TranscriptCursorState cursor,
                                                         ParsedLines parsed) {
  // The fold moves this function's own copy of the cursor, which is saved only if the fold
  // succeeds. If the file was rewritten during the read, the cursor is not advanced, and the next
  // read covers those lines again.
  auto read = TRY(fold_codex_rollout_file(store, path, meta, cursor, std::move(parsed)));
  TRY(save_parser_state(store, CursorLocator{SOURCE, path}, cursor));
  return read;
}

Result<void> write_rollout_session_row(sql::Connection& store, std::string_view path, const CodexRolloutMeta& meta,
                                       const CodexRolloutFoldResult& read) {
  // The fold sets both activity times together, so this test also covers the last one, read below.
  // Without any dated record no row is written.
  if (!read.first_activity_ms) return {};
  return upsert_session_row(store,
                            {.session = meta.session(),
                             .cwd = meta.cwd,
                             .git_branch = meta.git_branch,
                             .first_activity_ms = *read.first_activity_ms,
                             .last_activity_ms = *read.last_activity_ms,
                             .last_assistant_text = read.messages.last_assistant_text,
                             .raw_path = utf8_lossy(path)},
                            SessionRowMode::Merge, DESCRIPTOR.catalog);
}

Result<void> write_derived_columns(sql::Connection& store, std::string_view session_id,
                                   const CodexRolloutFoldResult& read) {
  if (!read.first_activity_ms) return {};
  const MessageSummary& messages = read.messages;
  // A read from the start replaces the stored prompt, while a resumed one only fills a gap: with
  // "A" stored, a resumed read that finds "C" keeps "A". After a replay, a read from the start
  // that found no prompt writes NULL, as the stored one may be the parent's.
  if (messages.first_prompt || (read.read_from_start && read.replay_applied)) {
    TRY(
        store.execute("UPDATE sessions SET first_prompt = ?1 WHERE source = 'codex' AND session_id = ?2 "
                      "AND (?3 OR first_prompt IS NULL)",
                      messages.first_prompt, session_id, read.read_from_start));
  }
  // With copied lines withdrawn and no assistant text of the fork's own in this read, the stored
  // text may be the parent's, so it is cleared.
  if (!read.replay_applied || messages.last_assistant_text) return {};
  return store.execute("UPDATE sessions SET last_assistant_text = NULL WHERE source = 'codex' AND session_id = ?",
                       session_id);
}

// Asks the stored relationships rather than the rollout's meta, so a link counts whichever
// evidence it was written from.
Result<bool> is_delegated_session(sql::Connection& store, std::string_view session_id) {
  return store.has_row(
      "SELECT 1 FROM session_relationships "
      "WHERE source = 'codex' AND child_session_id = ? AND relationship = 'delegated'",
      session_id);
}

// A session that is also present remotely keeps its history and its listing; the test has to come
// before the first delete.
Result<void> unlist_subagent(sql::Connection& store, std::string_view session_id) {
  if (TRY(has_remote_presence(store, {SOURCE, session_id}))) return {};
  TRY(store.execute("DELETE FROM history WHERE source = 'codex' AND session_id = ?", session_id));
  return forget_local_session(store, {SOURCE, session_id});
}

// The link is written even when a remote presence kept the session listed. A rollout that names no
// parent is only unlisted.
Result<void> file_under_parent(sql::Connection& store, std::string_view path, const CodexRolloutMeta& meta) {
  TRY(unlist_subagent(store, meta.session_id));
  return meta.names_parent() ? codex_delegated_relationship(store, path, meta) : Result<void>();
}

}  // namespace zarvick::codex
