#include "sweep/wal_checkpoint.h"

#include "base/file.h"
#include "base/output.h"
#include "sql/checkpoint.h"

namespace zarvick {
namespace {

/// A truncating checkpoint keeps writers out while it waits for readers, so it must not wait long at a time. It is
/// tried again, letting writers in between, since the readers in its way drain in the time of one or two reads: those
/// that began before the log was copied whole, and those that began before it could be.
constexpr int TRUNCATE_BUDGET_MS = 100;
constexpr int TRUNCATE_ATTEMPTS = 10;

using sql::CheckpointCounters;
using sql::wal_checkpoint_pragma;

enum class CopyOutcome { Complete, Partial, Failed };

CopyOutcome copy_every_frame(sql::Connection& store) {
  const auto counters = wal_checkpoint_pragma(store, "PASSIVE");
  if (!counters) {
    print_progress("  [wal] checkpoint skipped: {}", counters.error());
  } else if (counters->busy) {
    print_progress("  [wal] checkpoint deferred: another connection is checkpointing; the next sweep retries");
  } else if (counters->checkpointed_frames < counters->log_frames) {
    print_progress(
        "  [wal] checkpoint partial: {}/{} frames; the rest are newer than another connection's open transaction and "
        "wait for the next sweep",
        counters->checkpointed_frames, counters->log_frames);
    return CopyOutcome::Partial;
  } else {
    return CopyOutcome::Complete;
  }
  return CopyOutcome::Failed;
}

bool reset_log(sql::Connection& store) {
  const auto counters = sql::truncate_in_tries(store, TRUNCATE_BUDGET_MS, TRUNCATE_ATTEMPTS);
  if (!counters) {
    print_progress("  [wal] WAL reset skipped: {}", counters.error());
  } else if (counters->busy) {
    print_progress(
        "  [wal] WAL not reset: other connections' transactions outlasted {} tries of {} ms; the next sweep retries",
        TRUNCATE_ATTEMPTS, TRUNCATE_BUDGET_MS);
  }
  return counters && !counters->busy;
}

}  // namespace

uint64_t wal_size_of(std::string_view database_path) {
  const auto status = stat_path(fmt::format("{}-wal", database_path));
  return status ? status->size : 0;
}

// A log that a reader's snapshot kept from being copied whole is reset too: readers that never pause always hold one,
// so the log would never start again from its beginning and would grow for good. The reset copies the rest, and new
// readers then read the database file itself, so only a reader that outlasts its budget stands in its way.
WalCheckpointOutcome checkpoint_wal(sql::Connection& store, std::string_view database_path,
                                    uint64_t truncate_threshold) {
  const auto copied = copy_every_frame(store);
  const bool truncate = copied != CopyOutcome::Failed && wal_size_of(database_path) > truncate_threshold;
  const bool complete = truncate ? reset_log(store) : copied == CopyOutcome::Complete;
  return {.wal_size = wal_size_of(database_path), .truncate_attempted = truncate, .complete = complete};
}

}  // namespace zarvick
