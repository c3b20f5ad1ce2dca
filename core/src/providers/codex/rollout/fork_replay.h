#pragma once

// The records that a fork copied from its parent are not the fork's. One marker stands for the whole stretch, and any
// rows that an earlier read made of it are withdrawn.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "providers/codex/rollout/record_rows.h"
#include "providers/codex/rollout/replay_gate.h"

namespace zarvick::codex {

/// One stretch of copied lines.
struct ForkReplaySpan {
  uint64_t first_line = 0;
  uint64_t last_line = 0;
  int64_t ts_ms = 0;
  bool opened_without_parent_meta = false;
  std::set<std::string> call_ids;
  /// Each with its time.
  std::vector<std::pair<int64_t, std::string>> prompts;
  /// The parent's last running totals, and the report that they came in.
  std::optional<CodexTokenTotals> inherited_totals;
  json::Value inherited_snapshot;
};

/// The copied stretches of one read of a rollout.
class ForkReplay {
 public:
  ForkReplay(RecordRows& rows, ForkReplayGate gate) : rows_(rows), gate_(std::move(gate)) {}

  /// Must be shown every record. Answers whether it is a copy, of which nothing more is to be made.
  Result<bool> absorb(const RolloutRecord& record);
  /// Ends the read. One that began at the rollout's start also drops the markers of stretches it did not meet.
  Result<void> finish(bool read_from_start);

  bool was_applied() const { return !boundary_uids_.empty(); }

 private:
  void collect_fork_replay(const RolloutRecord& record);
  Result<void> apply_fork_replay(const ForkReplayOutcome& closer);

  RecordRows& rows_;
  ForkReplayGate gate_;
  std::optional<ForkReplaySpan> span_;
  std::vector<std::string> boundary_uids_;
};

}  // namespace zarvick::codex
