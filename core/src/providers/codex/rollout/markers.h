#pragma once

// The records of a rollout that become markers.

#include <optional>
#include <string>

#include "providers/codex/rollout/record_rows.h"

namespace zarvick::codex {

/// Writes the marker that a record has by its type alone, which is "unknown" for a type that nothing reads.
Result<void> write_typed_marker(RecordRows& rows, const RolloutRecord& record);

Result<void> write_usage_snapshot_marker(RecordRows& rows, const RolloutRecord& record);

/// Codex repeats the context at every turn; only one that differs from the last is kept.
class TurnContexts {
 public:
  void note_task_started(const json::Value& payload);
  /// Also takes the turn and the model from the record.
  Result<void> write(RecordRows& rows, const RolloutRecord& record) const;

 private:
  std::string digest_turn_context(const json::Value& payload, json::Value bounded) const;

  /// The turn and the root turn of the last "task_started", if it named both.
  std::optional<std::pair<std::string, std::string>> task_turn_;
};

/// Marks a record of a known type as "unknown" after all when folding it changed nothing in the store.
class UnusedRecordWatch {
 public:
  explicit UnusedRecordWatch(RecordRows& rows) : rows_(rows) {}

  /// Call it before the record is folded. The record must live until the next `flush_unknown_marker`.
  void watch(const RolloutRecord& record);
  /// The record was understood, and is meant to leave no row.
  void excuse() { pending_ = nullptr; }
  /// Call it once the record is folded.
  Result<void> flush_unknown_marker();

 private:
  RecordRows& rows_;
  const RolloutRecord* pending_ = nullptr;
  uint64_t changes_before_ = 0;
};

}  // namespace zarvick::codex
