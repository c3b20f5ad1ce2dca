/*
 * Sorts the records of a fork's rollout into those copied from the parent and the fork's own. The
 * gate opens at the parent's "session_meta", or at once if told to, and closes at the first turn
 * that it cannot place before the fork. The head scan runs a gate of its own over the opening
 * records to find out whether the real one must be told. Both need the records in file order, as
 * each verdict rests on earlier ones.
 */
#include "providers/codex/rollout/replay_gate.h"

#include "base/time.h"

namespace zarvick::codex {
namespace {

std::optional<int64_t> turn_id_time(const json::Value& turn) {
  return turn["turn_id"].string().and_then(uuid_v7_timestamp_ms);
}

}  // namespace

bool ForkReplayGate::is_parent_meta(const RolloutRecord& record) const {
  return record.type == "session_meta" && record.payload["id"].string() == meta_.forked_from;
}

// Rounds down, where division alone rounds towards zero: 1500 ms gives 1, and -1500 ms gives -1 -
// 1 = -2.
int64_t ForkReplayGate::fork_second() const { return *meta_.started_ms / 1000 - (*meta_.started_ms % 1000 < 0); }

ForkReplayOutcome ForkReplayGate::advance(const RolloutRecord& record, bool keep_closed) {
  if (!is_fork()) return {};
  if (!in_replay_) {
    const bool at_parent_meta = is_parent_meta(record);
    if (keep_closed || !(at_parent_meta || start_without_parent_meta_)) return {};
    // The record that opens the gate is judged below as well, so a turn can open and close it in
    // one call.
    open(at_parent_meta);
  }
  if (record.type == "turn_context" || record.is_event("task_started")) return evaluate_turn(record);
  return {ForkReplayOutcome::Continue};
}

void ForkReplayGate::open(bool at_parent_meta) {
  in_replay_ = true;
  opened_without_parent_meta_ = !at_parent_meta;
  // With the start flag used up, only a parent's "session_meta" can open the gate again.
  start_without_parent_meta_ = saw_pre_fork_turn_ = has_pending_turn_ = false;
}

ForkReplayOutcome ForkReplayGate::evaluate_turn(const RolloutRecord& record) {
  const TextView turn_id = record.payload["turn_id"].string();
  const bool is_context = record.type == "turn_context";
  // A turn's context has no start time, so it goes with the "task_started" before it.
  if (is_context && has_pending_turn_ && (!turn_id || turn_id == pending_turn_id_)) {
    return {ForkReplayOutcome::Continue};
  }

  if (const TextView evidence = boundary_evidence(record.payload)) {
    in_replay_ = false;
    return {ForkReplayOutcome::Boundary, turn_id, evidence};
  }
  if (!is_context) {
    has_pending_turn_ = true;
    pending_turn_id_ = turn_id;
  }
  return {ForkReplayOutcome::Continue};
}

/// Absent while the turn counts as the parent's.
TextView ForkReplayGate::boundary_evidence(const json::Value& turn) {
  // An id that holds a time outranks "started_at", being exact to the millisecond. For a fork at
  // 5500 ms, an id of 5499 is the parent's and one of 5500 ends the copy.
  if (const auto time = turn_id_time(turn)) {
    if (*time >= *meta_.started_ms) return "turn_id";
    saw_pre_fork_turn_ = true;
    return std::nullopt;
  }
  if (opened_without_parent_meta_) return std::nullopt;
  // Without such an id, a fork at 5500 ms compares in second 5: a start at 4 is the parent's,
  // while 5 or a missing start ends the copy as "undecided".
  const int64_t second = turn["started_at"].integer().value_or(fork_second());
  if (second < fork_second()) return std::nullopt;
  return second > fork_second() ? "task_started.started_at" : "undecided";
}

void ForkReplayHeadScan::offer(const json::Value& line) {
  const RolloutRecord record(line);
  if (decision_ || !record.payload.is_object()) return;
  if (gate_.is_parent_meta(record)) {
    // The gate opens at this record by itself and needs no telling.
    decision_ = false;
  } else if (gate_.advance(record).kind != ForkReplayOutcome::Continue) {
    decision_ = replay_evidence_;
  } else {
    replay_evidence_ |= is_replay_evidence(record);
  }
}

bool ForkReplayHeadScan::found_replay(bool saw_whole_rollout) const {
  // While records remain unseen, a compaction or token count is not enough; a turn id older than
  // the fork is required.
  return decision_.value_or(saw_whole_rollout ? replay_evidence_ : gate_.saw_pre_fork_turn_);
}

/// Whether the record cannot be the fork's own, given that no turn of the fork has begun.
bool ForkReplayHeadScan::is_replay_evidence(const RolloutRecord& record) const {
  if (record.type == "compacted" || record.payload_type == "token_count") return true;
  if (record.type != "turn_context" && record.payload_type != "task_started") return false;
  if (const auto time = turn_id_time(record.payload)) return *time < *gate_.meta_.started_ms;
  const auto second = record.payload["started_at"].integer();
  return second && *second < gate_.fork_second();
}

}  // namespace zarvick::codex
