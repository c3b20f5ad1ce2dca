#include "providers/muse/sweep.h"

#include <algorithm>

#include "base/number.h"
#include "ingest/session_rows.h"
#include "providers/kit/session_sweep.h"
#include "providers/muse/capture.h"
#include "providers/muse/roots.h"

namespace zarvick::muse {
namespace {

/// Rows that these sessions no longer have went with their logs' lines, and are not missing.
void note_read_whole(SweepProblems& problems, const SessionIds& ids) {
  for (const std::string& id : ids) problems.sessions.insert({std::string(SOURCE), id});
}

Result<kit::WrittenSession> write_session(SweepContext& context, const Log& log) {
  const SessionKey session = log.transcript->key();
  const int64_t prompts_before = TRY(count_session_rows(context.store, "history", session));
  const Capture capture = TRY(capture_muse_session(context.store, log));
  const int64_t prompts_after = TRY(count_session_rows(context.store, "history", session));
  note_read_whole(context.problems, capture.sessions);
  note_read_whole(context.problems, capture.cleared);
  const bool has_subagents = capture.sessions.size() > 1;
  return kit::WrittenSession{
      .session_id = std::string(session.session_id),
      .rows = saturating_cast<uint64_t>(prompts_after - prompts_before),
      .has_evidence = capture.written.events != 0 || capture.written.marker_changes != 0 || has_subagents};
}

Result<kit::SessionWrite> read_session(std::string_view path) {
  Log log = TRY(read_muse_session(path));
  if (!log.transcript) return nullptr;
  return [log = std::move(log)](SweepContext& context) { return write_session(context, log); };
}

/// A subagent is only ever read with the session at the top of its tree.
Result<bool> is_tree_in_scope(const SweepContext& context, SessionKey session) {
  if (!context.scope.all && context.scope.sessions.empty()) return false;
  const auto is_in_scope = [&](std::string_view id) { return session_in_sweep_scope(context.scope, {SOURCE, id}); };
  return std::ranges::any_of(TRY(session_and_subagents(context.store, session.session_id)), is_in_scope);
}

constexpr std::string_view SECTION = "muse_sessions_v1";

constexpr kit::SessionSweep SESSIONS{
    .source = SOURCE,
    .section = SECTION,
    .session_noun = "Muse Code session(s)",
    .unit_noun = "transcripts",
    .edge_evidence_kind = SUBAGENT_EVIDENCE,
    .list = collect_muse_session_logs,
    .stamp = muse_session_files_stamp,
    .read = read_session,
    .is_due = is_tree_in_scope,
    .has_events = session_has_events,
};

Result<uint64_t> sweep_muse(SweepContext& context) {
  return kit::sweep_sessions(SESSIONS, context, sessions_root(context.roots.home));
}

constexpr SweepPhase PHASES[] = {{.phase = SOURCE, .outcome = SOURCE, .run = sweep_muse}};

/// A later version noted the logs under another name, which this one takes back. What the section noted before that
/// was read before a tool call that never started counted as cancelled, and is read again.
constexpr SectionHandover HANDOVERS[] = {
    {.record = "muse_sessions_taken_back", .section = SECTION, .carried = "muse_sessions_v2"},
};

}  // namespace

constinit const SweepHooks SWEEP_HOOKS{
    .phases = PHASES,
    .replay = Replay::Events,
    .section_handovers = HANDOVERS,
    .excuses_missing_session_row = is_linked_subagent,
    .watched_sessions = all_linked_subagents,
};

}  // namespace zarvick::muse
