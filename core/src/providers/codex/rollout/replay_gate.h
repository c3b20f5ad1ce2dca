#pragma once

// A fork's rollout may begin with a copy of its parent's records. Nothing marks the copy's end, so it is taken to last
// until the first turn that began after the fork did.

#include <optional>
#include <string>

#include "providers/codex/rollout/format.h"
#include "providers/codex/rollout/meta.h"

namespace zarvick::codex {

struct ForkReplayOutcome {
  enum Kind {
    NotApplicable,  ///< The record is the thread's own.
    Continue,       ///< It is a copy of the parent's.
    Boundary,       ///< It is the first of the thread's own after a copy.
  };
  Kind kind = NotApplicable;
  /// For a boundary: its turn, and what showed that the turn is not the parent's.
  TextView closed_by_turn_id;
  TextView closed_by;
};

/// Is shown a rollout's records in order, and tells the copied ones. `meta` must outlive it.
class ForkReplayGate {
 public:
  explicit ForkReplayGate(const CodexRolloutMeta& meta) : meta_(meta) {}

  /// The copy usually begins with the parent's own "session_meta", but that of a paginated fork may not. Only a
  /// `ForkReplayHeadScan` can tell then.
  bool needs_head_scan() const { return is_fork() && meta_.paginated; }
  void start_without_parent_meta(bool start) { start_without_parent_meta_ = start; }
  bool opened_without_parent_meta() const { return opened_without_parent_meta_; }

  /// With `keep_closed` no copy begins at this record.
  ForkReplayOutcome advance(const RolloutRecord& record, bool keep_closed = false);

 private:
  friend class ForkReplayHeadScan;

  bool is_fork() const { return meta_.forked_from && meta_.started_ms; }
  bool is_parent_meta(const RolloutRecord& record) const;
  /// When the fork began, in the whole seconds of a turn's "started_at".
  int64_t fork_second() const;
  void open(bool at_parent_meta);
  ForkReplayOutcome evaluate_turn(const RolloutRecord& record);
  TextView boundary_evidence(const json::Value& turn);

  const CodexRolloutMeta& meta_;
  bool in_replay_ = false;
  bool start_without_parent_meta_ = false;
  bool opened_without_parent_meta_ = false;
  bool saw_pre_fork_turn_ = false;
  /// A copied "task_started" has been seen, and this was the turn of the last.
  bool has_pending_turn_ = false;
  std::optional<std::string> pending_turn_id_;
};

/// Looks through the records after a fork's first line for a copy that begins without the parent's "session_meta".
class ForkReplayHeadScan {
 public:
  explicit ForkReplayHeadScan(const CodexRolloutMeta& meta) : gate_(meta) { gate_.start_without_parent_meta(true); }

  bool is_decided() const { return decision_.has_value(); }
  void offer(const json::Value& record);
  /// `saw_whole_rollout` says that no record was left unoffered.
  bool found_replay(bool saw_whole_rollout) const;

 private:
  bool is_replay_evidence(const RolloutRecord& record) const;

  ForkReplayGate gate_;
  bool replay_evidence_ = false;
  std::optional<bool> decision_;
};

}  // namespace zarvick::codex
