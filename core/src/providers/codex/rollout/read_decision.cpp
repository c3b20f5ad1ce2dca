#include "providers/codex/rollout/read_decision.h"

#include <algorithm>

#include "ingest/evidence_probe.h"
#include "ingest/session_rows.h"
#include "ingest/sync_state.h"
#include "ingest/sync_upgrade.h"
#include "providers/codex/rollout/continuity.h"
#include "providers/codex/rollout/ingest.h"
#include "providers/codex/roots.h"
#include "sql/atomically.h"
#include "transcript/cursor_store.h"
#include "transcript/file.h"

namespace zarvick::codex {
namespace {

constexpr UpgradeRecord TOOL_RESULT_FIDELITY{"codex_tool_result_fidelity", 1};
constexpr UpgradeRecord RAW_MESSAGE_FACTS{"codex_raw_message_facts", RAW_FACTS_VERSION};
constexpr UpgradeRecord FORK_REPLAY{"codex_fork_replay_gate", FORK_REPLAY_VERSION};
constexpr UpgradeRecord STATE_MARKERS{"codex_state_markers_v2", STATE_MARKERS_VERSION};
constexpr UpgradeRecord SQLITE_HANDOVER{"codex_sqlite_handover", 1};

constexpr std::string_view COMPATIBLE_SECTIONS[] = {"codex_rollouts_v4", "codex_rollouts_v5", "codex_rollouts_v6",
                                                    ROLLOUTS_SECTION};

/// Finds a row when `unlist_subagent` has anything to do.
constexpr std::string_view FIND_LISTING = R"(
  SELECT 1 WHERE
    NOT EXISTS(SELECT 1 FROM session_presences WHERE source = 'codex' AND session_id = ?1 AND location = 'remote')
    AND (EXISTS(SELECT 1 FROM history WHERE source = 'codex' AND session_id = ?1)
      OR EXISTS(SELECT 1 FROM session_presences WHERE source = 'codex' AND session_id = ?1)
      OR EXISTS(SELECT 1 FROM sessions WHERE source = 'codex' AND session_id = ?1)))";

constexpr std::string_view FIND_FORK_REFERENCE =
    "SELECT 1 FROM session_continuity_evidence WHERE source = 'codex' AND locator = ? "
    "AND CASE WHEN json_valid(explicit_targets_json) "
    "THEN EXISTS(SELECT 1 FROM json_each(explicit_targets_json, '$.fork_refs')) END";

constexpr std::string_view FIND_UNNUMBERED_RESULT =
    "SELECT 1 FROM session_events WHERE source = 'codex' AND session_id = ? AND kind = 'tool_result' "
    "AND event_index IS NULL";

/// A capture that an earlier version kept beside the rollout that had caught up with it, because it looked for the
/// rollout where the databases name it.
constexpr std::string_view FIND_CAPTURE_NAMING_ROLLOUT =
    "SELECT 1 FROM session_markers WHERE source = 'codex' AND session_id = ? AND marker_uid = 'sqlite:thread' "
    "AND json_type(payload_json, '$.rollout_path') IS NOT NULL";

constexpr std::string_view FIND_OLDER_FACTS =
    "SELECT 1 FROM session_events WHERE source = 'codex' AND session_id = ? AND COALESCE(raw_facts_version, 0) < ?";

/// A file that has changed and yet ends at its cursor was rewritten, unless it was only compressed or decompressed.
bool only_grew(const TranscriptFileCursor& cursor, std::string_view path) {
  const auto now = stat_transcript(path);
  return now && (now->compressed == cursor.compressed ? now->len > cursor.offset : now->len >= cursor.offset);
}

}  // namespace

ReadPlanner::ReadPlanner(SweepContext& context, SessionPlaces& places)
    : context_(context),
      places_(places),
      current_continuity_(store_,
                          paths_under_probe_roots(context.path_filter, rollout_roots(codex_home(context.roots)))) {}

OpenUpgrades::OpenUpgrades(const SyncState& state)
    : fresh(std::ranges::none_of(COMPATIBLE_SECTIONS, [&](std::string_view name) { return state.contains(name); })),
      tool_result_fidelity(TOOL_RESULT_FIDELITY.is_open(state)),
      raw_message_facts(RAW_MESSAGE_FACTS.is_open(state)),
      fork_replay(FORK_REPLAY.is_open(state)),
      state_markers(STATE_MARKERS.is_open(state)),
      sqlite_handover(SQLITE_HANDOVER.is_open(state)) {}

void OpenUpgrades::close_all(SyncState& state) {
  for (const UpgradeRecord& upgrade :
       {TOOL_RESULT_FIDELITY, RAW_MESSAGE_FACTS, FORK_REPLAY, STATE_MARKERS, SQLITE_HANDOVER}) {
    upgrade.close(state);
  }
}

Result<bool> ReadPlanner::must_read_again(std::string_view path, std::string_view key, const RolloutEntry& entry) {
  if (!entry.session) return false;
  if (entry.subagent && !TRY(check_codex_subagent_rollout(path, *entry.session))) return true;
  if (!TRY(repair_continuity(path, key, entry.subagent))) return true;
  return TRY(has_lost_evidence({SOURCE, *entry.session})) || TRY(needs_upgrade(path, entry));
}

/// Keeps a subagent out of the catalog and under its parent. False when the rollout turns out not to be a subagent's.
Result<bool> ReadPlanner::check_codex_subagent_rollout(std::string_view path, std::string_view session_id) {
  const bool is_delegate = TRY(is_delegated_session(store_, session_id));
  const auto meta = is_delegate ? std::nullopt : read_codex_rollout_meta(path);
  if (meta && !meta->names_parent()) return false;
  places_.forget(std::string(session_id));
  if (is_delegate && !TRY(store_.has_row(FIND_LISTING, session_id))) return true;
  TRY(sql::atomically(
      store_, [&] { return meta ? file_under_parent(store_, path, *meta) : unlist_subagent(store_, session_id); }));
  return true;
}

/// Stores the continuity evidence again if it is missing or old. False when the first line shows that a rollout which
/// was taken for a session of its own is a subagent's.
Result<bool> ReadPlanner::repair_continuity(std::string_view path, std::string_view key, bool is_subagent) {
  if (TRY(current_continuity_.is_current(key))) return true;
  const auto meta = is_subagent ? std::nullopt : read_codex_rollout_meta(path);
  if (meta && meta->names_parent()) return false;
  // Within the transaction of the files written before it, if one is open.
  TRY(sql::atomically(store_, [&]() -> Result<void> {
    TRY(record_codex_continuity(store_, path));
    return {};
  }));
  return true;
}

/// Two index lookups for each rollout cost less than listing the sessions, which takes a pass over all events; the
/// sweep's own knowledge costs less still.
Result<bool> ReadPlanner::has_lost_evidence(SessionKey session) {
  if (session_in_sweep_scope(context_.scope, session)) return true;
  if (context_.evidence_is_known && TRY(context_.evidence_is_known(session))) return false;
  return !TRY(session_has_events(store_, session)) && !TRY(has_session_markers(store_, session));
}

Result<bool> ReadPlanner::needs_upgrade(std::string_view path, const RolloutEntry& entry) {
  if (!entry.captures_images) return true;
  if (upgrades_.state_markers && entry.state_markers < STATE_MARKERS_VERSION) return true;
  const std::string_view session_id = *entry.session;
  if (upgrades_.fork_replay && TRY(store_.has_row(FIND_FORK_REFERENCE, utf8_lossy(path)))) return true;
  if (upgrades_.tool_result_fidelity && TRY(store_.has_row(FIND_UNNUMBERED_RESULT, session_id))) return true;
  if (upgrades_.sqlite_handover && TRY(store_.has_row(FIND_CAPTURE_NAMING_ROLLOUT, session_id))) return true;
  return upgrades_.raw_message_facts && TRY(store_.has_row(FIND_OLDER_FACTS, session_id, RAW_FACTS_VERSION));
}

Result<TranscriptCursorState> ReadPlanner::cursor_to_resume(std::string_view path,
                                                            const std::optional<RolloutEntry>& entry,
                                                            const CodexRolloutMeta& meta) {
  const bool is_upgrading =
      upgrades_.fresh || upgrades_.tool_result_fidelity || upgrades_.raw_message_facts || upgrades_.fork_replay;
  const bool is_same_thread = entry && entry->session == meta.session_id && entry->subagent == meta.names_parent();
  if (is_upgrading || !is_same_thread || TRY(has_lost_evidence(meta.session()))) return TranscriptCursorState();
  auto cursor = TRY(load_parser_state(store_, CursorLocator{SOURCE, path}));
  return cursor.file && only_grew(*cursor.file, path) ? cursor : TranscriptCursorState();
}

}  // namespace zarvick::codex
