/*
 * Runs log checkpoints, but only on a connection that still holds the log at its path. Truncation
 * waits within a time budget and is repeated only while the store is busy.
 */
#include "sql/checkpoint.h"

#include "base/scoped.h"
#include "base/text.h"
#include "sql/busy.h"
#include "sql/log_index.h"

namespace zarvick::sql {

Result<CheckpointCounters> wal_checkpoint_pragma(Connection& store, std::string_view mode) {
  if (!holds_indexed_log(store.handle())) {
    return fail("a connection to {} holds a log that is no longer the one at its path, and copies none of it in",
                utf8_lossy(store.file_path()));
  }
  return store.one<CheckpointCounters>(fmt::format("PRAGMA wal_checkpoint({})", mode));
}

Result<CheckpointCounters> truncate_within_budget(Connection& store, int budget_ms) {
  TRY(store.set_busy_timeout(budget_ms));
  // The timeout has replaced the store's busy handler; this puts it back on every way out,
  // failures included.
  const OnExit restore_handler([&] { (void)install_store_busy_handler(store); });
  return wal_checkpoint_pragma(store, "TRUNCATE");
}

Result<CheckpointCounters> truncate_in_tries(Connection& store, int budget_ms, int attempts) {
  auto counters = truncate_within_budget(store, budget_ms);
  // The first try is already made, so 3 attempts allow two more and 0 still means one. An error
  // ends the tries at once.
  for (int attempt = 1; attempt < attempts && counters && counters->busy; ++attempt) {
    counters = truncate_within_budget(store, budget_ms);
  }
  return counters;
}

}  // namespace zarvick::sql
