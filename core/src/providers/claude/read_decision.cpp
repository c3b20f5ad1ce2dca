#include "providers/claude/read_decision.h"

#include <algorithm>

#include "base/file.h"
#include "providers/claude/cursor_state.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/roots.h"
#include "providers/claude/subagent_meta.h"
#include "transcript/cursor_store.h"

namespace zarvick::claude {
namespace {

/// Whether the session whose transcript this is has events or markers.
constexpr EvidenceQuestion SESSION_EVIDENCE{
    .all_keys_sql =
        "SELECT DISTINCT s.raw_path FROM sessions s WHERE s.source = 'claude' AND s.raw_path IS NOT NULL "
        "AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = s.source AND e.session_id = s.session_id) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = s.source AND m.session_id = s.session_id))",
    .one_key_sql =
        "SELECT EXISTS(SELECT 1 FROM sessions s WHERE s.source = 'claude' AND s.raw_path = ?1 "
        "AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = s.source AND e.session_id = s.session_id) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = s.source AND m.session_id = s.session_id)))",
    .key_sessions_sql =
        "SELECT raw_path, source, session_id FROM sessions WHERE source = 'claude' AND raw_path IS NOT NULL",
};

/// The same for the session that an edge found in the transcript leads to, else starts from.
constexpr EvidenceQuestion RELATIONSHIP_EVIDENCE{
    .all_keys_sql =
        "SELECT DISTINCT r.evidence_locator FROM session_relationships r WHERE r.source = 'claude' "
        "AND r.evidence_locator IS NOT NULL AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = r.source "
        "AND e.session_id = COALESCE(r.child_session_id, r.parent_session_id)) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = r.source "
        "AND m.session_id = COALESCE(r.child_session_id, r.parent_session_id)))",
    .one_key_sql =
        "SELECT EXISTS(SELECT 1 FROM session_relationships r WHERE r.source = 'claude' "
        "AND r.evidence_locator = ?1 AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = r.source "
        "AND e.session_id = COALESCE(r.child_session_id, r.parent_session_id)) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = r.source "
        "AND m.session_id = COALESCE(r.child_session_id, r.parent_session_id))))",
};

/// A file that holds a message back is never current: it must be read once it has settled.
std::optional<TranscriptFileCursor> scan_cursor_of(std::string_view parser_state) {
  const auto state = json::parse_as<ClaudeCursorState>(parser_state);
  return state && state->scan && state->in_progress.empty() ? state->scan->file : std::nullopt;
}

}  // namespace

/// Whether the transcript and its sidecar, if it has or had one, are as their cursors saw them.
Result<bool> ReadPlanner::sidecars_unchanged(std::string_view path) {
  if (!TRY(transcripts_.is_current(path, scan_cursor_of, true))) return false;
  const std::string sidecar_path = meta_sidecar_path(path);
  if (!is_regular_file(sidecar_path) && !TRY(sidecars_.has_cursor(sidecar_path))) return true;
  return sidecars_.is_current(sidecar_path, scan_cursor_of, true);
}

ReadPlanner::ReadPlanner(SweepContext& context, const std::string& root)
    : store_(context.store),
      scope_(context.scope),
      upgrades_(context.state),
      session_evidence_(store_, SESSION_EVIDENCE, paths_under_probe_roots(context.path_filter, {&root, 1}),
                        context.evidence_is_known),
      subagent_evidence_(store_, RELATIONSHIP_EVIDENCE, paths_under_probe_roots(context.path_filter, {&root, 1})),
      transcripts_(store_, SOURCE),
      sidecars_(store_, META_CURSOR_SOURCE) {}

Result<ReadDecision> ReadPlanner::decide(std::string_view path) {
  const std::string locator = utf8_lossy(path);
  const bool has_session_evidence = TRY(session_evidence_.has_evidence(locator));
  if (!has_session_evidence && !TRY(subagent_evidence_.has_evidence(locator))) return ReadDecision::Restart;
  if (TRY(is_to_be_repaired(locator)) || TRY(upgrades_.need_reread(store_, path))) return ReadDecision::Restart;
  if (!TRY(sidecars_unchanged(path))) return ReadDecision::Resume;
  const bool lacks_continuity = has_session_evidence && TRY(upgrades_.need_continuity(store_, path));
  return lacks_continuity ? ReadDecision::ContinuityOnly : ReadDecision::Skip;
}

Result<bool> ReadPlanner::is_to_be_repaired(std::string_view locator) {
  if (scope_.all || scope_.sessions.empty()) return scope_.all;
  return std::ranges::any_of(TRY(store_.all<std::string>(TRANSCRIPT_SESSIONS, locator)), [&](const std::string& id) {
    return session_in_sweep_scope(scope_, {SOURCE, id});
  });
}

}  // namespace zarvick::claude
