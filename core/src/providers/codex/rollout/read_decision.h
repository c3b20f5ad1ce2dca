#pragma once

// Whether a sweep must read a rollout, and from where. The sync state has an entry for each file that was read.

#include "providers/codex/rollout/continuity_listing.h"
#include "providers/codex/rollout/entry.h"
#include "providers/codex/rollout/meta.h"
#include "providers/codex/session_places.h"
#include "source/sweep.h"
#include "transcript/cursor_state.h"

namespace zarvick::codex {

/// The upgrades of stored rows that no sweep has yet carried through all rollouts.
struct OpenUpgrades {
  explicit OpenUpgrades(const SyncState& state);
  static void close_all(SyncState& state);

  /// No sweep that numbered rows as this one does has run, so stored prompts cannot be told from its own.
  bool fresh;
  bool tool_result_fidelity;
  bool raw_message_facts;
  bool fork_replay;
  bool state_markers;
  bool sqlite_handover;
};

class ReadPlanner {
 public:
  /// Must be built before the sweep changes the sync state.
  ReadPlanner(SweepContext& context, SessionPlaces& places);

  bool is_fresh() const { return upgrades_.fresh; }
  /// What the sweep wrote since it last asked the store has been rolled back.
  void forget_listings() { current_continuity_.forget(); }

  /// For a file whose stamp is that of its entry: whether the store lacks something of it that only a new read gives.
  /// What can be repaired from the first line alone is repaired here. `key` is the path as the store names it.
  Result<bool> must_read_again(std::string_view path, std::string_view key, const RolloutEntry& entry);
  /// For a file that has changed: its stored cursor, or an empty one when it must be read from its start, as it must
  /// without an entry.
  Result<TranscriptCursorState> cursor_to_resume(std::string_view path, const std::optional<RolloutEntry>& entry,
                                                 const CodexRolloutMeta& meta);

 private:
  Result<bool> check_codex_subagent_rollout(std::string_view path, std::string_view session_id);
  Result<bool> repair_continuity(std::string_view path, std::string_view key, bool is_subagent);
  Result<bool> has_lost_evidence(SessionKey session);
  Result<bool> needs_upgrade(std::string_view path, const RolloutEntry& entry);

  SweepContext& context_;
  SessionPlaces& places_;
  sql::Connection& store_ = context_.store;
  const OpenUpgrades upgrades_{context_.state};
  ContinuityListing current_continuity_;
};

}  // namespace zarvick::codex
