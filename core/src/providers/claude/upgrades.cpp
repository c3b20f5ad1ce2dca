#include "providers/claude/upgrades.h"

#include <algorithm>

#include "ingest/rows.h"
#include "ingest/sync_upgrade.h"
#include "providers/claude/delegation.h"
#include "providers/claude/roots.h"

namespace zarvick::claude {
namespace {

constexpr UpgradeRecord TOOL_RESULT_FIDELITY{"claude_tool_result_fidelity", 1};
constexpr UpgradeRecord RAW_MESSAGE_FACTS{"claude_raw_message_facts", RAW_FACTS_VERSION};
constexpr UpgradeRecord SIDECAR_LAYOUT{"claude_sidecar_layout", 1};
constexpr UpgradeRecord RECORD_ATTRIBUTION{"claude_record_attribution", 1};
constexpr UpgradeRecord DELEGATION_CAPTURE{"claude_delegation_capture_v1", 1};
constexpr UpgradeRecord FORK_INHERITANCE{"claude_fork_inheritance", 1};
/// Older versions kept as a fork's own a prompt that it copied and that they read before the copied reply after it.
constexpr UpgradeRecord FORK_PROMPTS{"claude_fork_prompts", 1};
/// Older versions read a subagent's transcript as its parent's when it held the client's log of its API requests, left
/// the calls of successful results unsettled and the edits of structured results beside the message uncounted.
constexpr UpgradeRecord SUBAGENT_RECORDS{"claude_subagent_records", 1};

constexpr UpgradeRecord READ_UPGRADES[] = {TOOL_RESULT_FIDELITY, SIDECAR_LAYOUT, DELEGATION_CAPTURE,
                                           FORK_INHERITANCE,     FORK_PROMPTS,   SUBAGENT_RECORDS};
constexpr UpgradeRecord RECONCILED_UPGRADES[] = {RAW_MESSAGE_FACTS, RECORD_ATTRIBUTION};

// Each probe answers a row when the transcript ?1 has rows of an older version.

std::string rows_probe(std::string_view table, std::string_view condition) {
  return fmt::format("SELECT 1 FROM {} r WHERE r.source = 'claude' AND r.session_id IN ({}) AND {}", table,
                     TRANSCRIPT_SESSIONS, condition);
}

constexpr std::string_view SIGNATURE_WITHOUT_REQUEST =
    "r.subkind = 'thinking_signature' AND json_type(r.payload_json, '$.request_id') IS NULL "
    "AND json_type(r.payload_json, '$.provider_message_id') IS NULL "
    "AND NOT EXISTS (SELECT 1 FROM session_events e WHERE e.source = 'claude' AND e.session_id = r.session_id "
    "AND e.message_id = r.message_id AND e.kind = 'thinking')";

/// Older versions gave a fork the replies it copied from its parent, which keep their ids.
constexpr std::string_view REPLY = "r.role = 'assistant'";

/// A fork's prompt, which a copy of its parent's keeps the id of.
constexpr std::string_view FORK_PROMPT =
    "r.role = 'user' AND EXISTS (SELECT 1 FROM session_markers m "
    "WHERE m.source = 'claude' AND m.session_id = r.session_id AND m.kind = 'fork_replay_boundary')";

/// An event that meets `condition` and whose message another session holds too.
std::string held_by_another_session(std::string_view condition) {
  return fmt::format(
      "{} AND r.message_id IS NOT NULL AND EXISTS (SELECT 1 FROM session_events o INDEXED BY "
      "idx_session_events_message WHERE o.source = 'claude' AND o.message_id = r.message_id "
      "AND o.session_id <> r.session_id)",
      condition);
}

constexpr std::string_view AGENT_RESULT_WITHOUT_AGENT =
    "SELECT 1 FROM sessions s CROSS JOIN session_events e ON e.source = s.source AND e.session_id = s.session_id "
    "CROSS JOIN tool_calls t ON t.source = e.source AND t.session_id = e.session_id AND t.tool_use_id = e.tool_use_id "
    "WHERE s.source = 'claude' AND s.raw_path = ?1 AND e.kind = 'tool_result' AND e.agent_id IS NULL "
    "AND t.name IN ('Agent', 'Task')";

constexpr std::string_view DELEGATION_WITHOUT_MODEL_OR_CALL =
    "SELECT 1 FROM session_relationships r WHERE r.source = 'claude' AND r.evidence_locator = ?1 "
    "AND r.relationship = 'delegated' AND +r.child_session_id IS NOT NULL AND (r.child_model IS NULL "
    "OR (r.evidence_ref IS NOT NULL AND NOT EXISTS (SELECT 1 FROM tool_calls t WHERE t.source = 'claude' "
    "AND t.session_id = r.parent_session_id AND t.tool_use_id = r.evidence_ref)))";

Result<bool> claude_continuity_lacks_ts(sql::Connection& store, std::string_view locator) {
  return store.has_row(
      "SELECT 1 FROM session_continuity_evidence WHERE source = 'claude' AND locator = ? "
      "AND CASE WHEN json_valid(explicit_targets_json) "
      "THEN json_type(explicit_targets_json, '$.continuation_ts_ms') IS NULL "
      "AND (json_array_length(explicit_targets_json, '$.continuation') > 0 "
      "OR json_array_length(explicit_targets_json, '$.fork') > 0) END",
      locator);
}

}  // namespace

PendingUpgrades::PendingUpgrades(const SyncState& state)
    : sidecar_layout_(SIDECAR_LAYOUT.is_open(state)),
      record_attribution_(RECORD_ATTRIBUTION.is_open(state)),
      every_transcript_(SUBAGENT_RECORDS.is_open(state)) {
  if (TOOL_RESULT_FIDELITY.is_open(state)) {
    probes_.push_back(rows_probe("session_events", "r.kind = 'tool_result' AND r.event_index IS NULL"));
  }
  if (RAW_MESSAGE_FACTS.is_open(state)) {
    probes_.push_back(
        rows_probe("session_events", fmt::format("COALESCE(r.raw_facts_version, 0) < {}", RAW_FACTS_VERSION)));
  }
  if (record_attribution_) probes_.push_back(rows_probe("session_markers", SIGNATURE_WITHOUT_REQUEST));
  if (FORK_INHERITANCE.is_open(state)) probes_.push_back(rows_probe("session_events", held_by_another_session(REPLY)));
  if (FORK_PROMPTS.is_open(state))
    probes_.push_back(rows_probe("session_events", held_by_another_session(FORK_PROMPT)));
  if (!state.contains(DELEGATION_CAPTURE.name)) {
    probes_.emplace_back(AGENT_RESULT_WITHOUT_AGENT);
    probes_.emplace_back(DELEGATION_WITHOUT_MODEL_OR_CALL);
  }
}

Result<bool> PendingUpgrades::need_reread(sql::Connection& store, std::string_view path) const {
  if (every_transcript_) return true;
  // Older versions took any transcript of sidechain records for a subagent's, whatever its name.
  if (sidecar_layout_ && !is_agent_transcript_name(path) && TRY(claude_delegation_exists(store, path))) return true;
  for (const std::string& probe : probes_) {
    if (TRY(store.has_row(probe, utf8_lossy(path)))) return true;
  }
  return false;
}

Result<bool> PendingUpgrades::need_continuity(sql::Connection& store, std::string_view path) const {
  const std::string locator = utf8_lossy(path);
  const bool is_stored =
      TRY(store.has_row("SELECT 1 FROM session_continuity_evidence WHERE source = 'claude' AND locator = ?", locator));
  if (!is_stored) return true;
  return record_attribution_ ? claude_continuity_lacks_ts(store, locator) : false;
}

bool has_pending_upgrades(const SyncState& state) {
  const auto is_pending = [&](const UpgradeRecord& upgrade) { return upgrade.is_open(state); };
  return std::ranges::any_of(READ_UPGRADES, is_pending) || std::ranges::any_of(RECONCILED_UPGRADES, is_pending);
}

void mark_read_upgrades_done(SyncState& state) {
  for (const UpgradeRecord& upgrade : READ_UPGRADES) upgrade.close(state);
}

void mark_reconciled_upgrades_done(SyncState& state) {
  for (const UpgradeRecord& upgrade : RECONCILED_UPGRADES) upgrade.close(state);
}

}  // namespace zarvick::claude
