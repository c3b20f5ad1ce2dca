#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "sql/connection.h"

namespace zarvick::sql {

/// As "PRAGMA wal_checkpoint" answers them.
struct CheckpointCounters {
  /// Another connection held a lock that the checkpoint needed, for as long as the busy handler waited.
  bool busy = false;
  /// Both -1 when the database is not in write-ahead-log mode.
  int64_t log_frames = 0;
  int64_t checkpointed_frames = 0;

  RECORD_FIELDS(busy, log_frames, checkpointed_frames)
};

/// A checkpoint in SQLite's mode "PASSIVE", "RESTART" or "TRUNCATE".
Result<CheckpointCounters> wal_checkpoint_pragma(Connection& store, std::string_view mode);

/// A truncating checkpoint that waits at most `budget_ms` for a lock, and then puts the store's busy handler back. It
/// keeps writers out while it waits for readers, so it must not wait long at a time.
Result<CheckpointCounters> truncate_within_budget(Connection& store, int budget_ms);

/// `truncate_within_budget` up to `attempts` times, letting writers in between, until one is not busy or fails.
Result<CheckpointCounters> truncate_in_tries(Connection& store, int budget_ms, int attempts);

}  // namespace zarvick::sql
