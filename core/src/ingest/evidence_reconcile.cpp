/*
 * Removes the stored evidence of a session that a new read of it no longer yields. Arming lists
 * the stored prompts and publishes the state for the current thread; during the read, the note
 * functions collect the ids of written rows and cross off prompts. `retire_unwritten` then removes
 * whatever was not noted. Arming must therefore precede the first write and retiring follow the
 * last, on the same thread. An object destroyed without retiring removes nothing.
 */
#include "ingest/evidence_reconcile.h"

#include <map>
#include <utility>

#include "ingest/presence.h"
#include "json/record.h"

namespace zarvick {

/// A prompt's time and text, which identify it within its source.
using PromptKey = std::pair<int64_t, std::string>;

// Without an edge kind, relationships are left alone.
struct ReconcileState {
  SessionIdentity session;
  std::optional<std::string> edge_evidence_kind;
  std::map<ReconcileEvidenceKind, RowKeys> written;
  /// The ids of the session's prompts that the read has not written again so far.
  std::map<PromptKey, int64_t> unwritten_prompts;
};

namespace {

// Borrowed from the `EvidenceReconcile` that owns the state, and null while nothing is armed.
thread_local ReconcileState* armed_state = nullptr;

Result<bool> has_local_evidence(sql::Connection& store, SessionKey session, TextView edge_evidence_kind) {
  // With no edge kind, ?3 is NULL and the last test cannot hold.
  return store.one<bool>(
      "SELECT EXISTS (SELECT 1 FROM session_events WHERE source = ?1 AND session_id = ?2 AND location != 'remote') "
      "OR EXISTS (SELECT 1 FROM tool_calls WHERE source = ?1 AND session_id = ?2 AND location != 'remote') "
      "OR EXISTS (SELECT 1 FROM file_edits WHERE source = ?1 AND session_id = ?2 AND location != 'remote') "
      "OR EXISTS (SELECT 1 FROM session_markers WHERE source = ?1 AND session_id = ?2 AND location != 'remote') "
      "OR EXISTS (SELECT 1 FROM history WHERE source = ?1 AND session_id = ?2) "
      "OR EXISTS (SELECT 1 FROM session_relationships "
      "WHERE source = ?1 AND parent_session_id = ?2 AND evidence_kind = ?3)",
      session.source, session.session_id, edge_evidence_kind);
}

Result<std::map<PromptKey, int64_t>> owned_prompts(sql::Connection& store, SessionKey session, bool only_matching) {
  auto rows = TRY(store.all<std::pair<PromptKey, int64_t>>(
      "SELECT h.timestamp_ms, h.prompt, h.id FROM history h WHERE h.source = ?1 AND h.session_id = ?2 "
      "AND (NOT ?3 OR EXISTS (SELECT 1 FROM session_events own WHERE own.source = ?1 AND own.session_id = ?2 "
      "AND own.role = 'user' AND own.kind = 'text' AND own.ts_ms = h.timestamp_ms AND own.text = h.prompt))",
      session.source, session.session_id, only_matching));
  return std::map(std::move_iterator(rows.begin()), std::move_iterator(rows.end()));
}

// `operator[]` gives an empty set for a kind of which nothing was noted, so all its local rows are
// then up for removal. Results are handled through their calls, after the unwritten calls are
// gone.
Result<void> retire_content(sql::Connection& store, ReconcileState& state) {
  using enum ReconcileEvidenceKind;
  TRY(drop_local_rows_except(store, EVENTS_TABLE, state.session, state.written[Event]));
  TRY(drop_local_rows_except(store, TOOL_CALLS_TABLE, state.session, state.written[ToolCall]));
  TRY(unsettle_tool_calls_except(store, state.session, state.written[ToolResult]));
  TRY(drop_local_rows_except(store, FILE_EDITS_TABLE, state.session, state.written[FileEdit]));
  TRY(drop_local_rows_except(store, MARKERS_TABLE, state.session, state.written[Marker]));
  return {};
}

Result<void> retire_edges(sql::Connection& store, ReconcileState& state) {
  if (!state.edge_evidence_kind) return {};
  // With no relationship noted the list is `[]`, and every edge of this kind under the parent
  // goes; edges of other kinds stay.
  return store.execute(
      "DELETE FROM session_relationships WHERE source = ?1 AND parent_session_id = ?2 AND evidence_kind = ?3 "
      "AND relationship_uid NOT IN (SELECT value FROM json_each(?4))",
      state.session.source, state.session.session_id, state.edge_evidence_kind,
      json::to_text(state.written[ReconcileEvidenceKind::Relationship]));
}

/// One history row stands for every session with that prompt at that time, so it goes only when none is left.
Result<void> retire_prompt(sql::Connection& store, SessionKey session, const PromptKey& prompt, int64_t id) {
  // The unary pluses leave the planner only the index of times. It cannot be named, because a store may lack it.
  const auto heir = TRY(store.find<std::pair<std::string, std::optional<std::string>>>(
      "SELECT session_id, project FROM session_events WHERE ts_ms = ?3 AND +source = ?1 AND +session_id <> ?2 "
      "AND +role = 'user' AND kind = 'text' AND text = ?4 ORDER BY +session_id, id LIMIT 1",
      session.source, session.session_id, prompt.first, prompt.second));
  // The session is tested again in both statements, so a row that has passed to another session is
  // not touched. If A, B and C share a prompt and A loses it, the row goes to B, the lowest
  // remaining id, with B's project.
  if (!heir) return store.execute("DELETE FROM history WHERE id = ? AND session_id = ?", id, session.session_id);
  return store.execute("UPDATE history SET session_id = ?, project = ? WHERE id = ? AND session_id = ?", heir->first,
                       heir->second, id, session.session_id);
}

}  // namespace

EvidenceReconcile::EvidenceReconcile(sql::Connection& store, std::unique_ptr<ReconcileState> state)
    : store_(store), state_(std::move(state)) {
  armed_state = state_.get();
}

// Moving the pointer leaves the state at its address, so `armed_state` stays valid, and the
// emptied source will not disarm in its destructor.
EvidenceReconcile::EvidenceReconcile(EvidenceReconcile&& other) noexcept = default;

// Covers a read that fails before retiring, which would otherwise leave a dangling pointer and
// block later arming.
EvidenceReconcile::~EvidenceReconcile() {
  if (state_) armed_state = nullptr;
}

Result<EvidenceReconcile> EvidenceReconcile::arm(sql::Connection& store, SessionKey session,
                                                 const ReconcileOptions& options) {
  if (armed_state) return fail("evidence reconcile is already armed on this thread");
  // With nothing stored there is nothing to retire, so the thread stays unarmed and the notes cost
  // nothing.
  if (!TRY(has_local_evidence(store, session, options.edge_evidence_kind))) return EvidenceReconcile(store, nullptr);
  auto state = std::make_unique<ReconcileState>(session.owned(), owned(options.edge_evidence_kind));
  state->unwritten_prompts = TRY(owned_prompts(store, session, options.only_matching_history));
  return EvidenceReconcile(store, std::move(state));
}

Result<void> EvidenceReconcile::retire_unwritten() {
  const auto state = std::move(state_);
  if (!state) return {};
  // Disarmed before the first deletion, so a failure below still leaves the thread free, and a
  // second call finds no state and does nothing.
  armed_state = nullptr;
  TRY(retire_content(store_, *state));
  TRY(retire_edges(store_, *state));
  for (const auto& [prompt, id] : state->unwritten_prompts) TRY(retire_prompt(store_, state->session, prompt, id));
  return {};
}

Result<void> retire_session_prompts(sql::Connection& store, SessionKey session) {
  // Takes every prompt, not just those matched by an event, and needs no armed state.
  const auto prompts = TRY(owned_prompts(store, session, false));
  for (const auto& [prompt, id] : prompts) TRY(retire_prompt(store, session, prompt, id));
  return {};
}

bool evidence_tracking() { return armed_state != nullptr; }

bool evidence_tracking(SessionKey session) { return armed_state && SessionKey(armed_state->session) == session; }

void note_written_evidence(ReconcileEvidenceKind kind, SessionKey session, std::string_view uid) {
  // Notes for other sessions written during the same read are ignored, and noting an id twice is
  // harmless.
  if (evidence_tracking(session)) armed_state->written[kind].emplace(uid);
}

void note_written_prompt(SessionKey session, int64_t timestamp_ms, std::string_view prompt) {
  // Time and text must equal the stored history row exactly; a prompt noted in another form, such
  // as untrimmed, would stay listed and be retired.
  if (evidence_tracking(session)) armed_state->unwritten_prompts.erase(PromptKey(timestamp_ms, prompt));
}

}  // namespace zarvick
