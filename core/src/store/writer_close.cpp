#include "store/writer_close.h"

#include <string>
#include <utility>

#include "sql/checkpoint.h"
#include "sql/log_index.h"
#include "store/earlier_log.h"

namespace zarvick {
namespace {

/// Copies what it can without waiting for anyone, and answers whether frames are left. Both counts are -1 when the
/// store is in no write-ahead-log mode, which leaves no log behind.
Result<bool> log_holds_frames(sql::Connection& store) {
  const auto counters = TRY(sql::wal_checkpoint_pragma(store, "PASSIVE"));
  return counters.busy || counters.log_frames > 0;
}

Result<void> empty_log(sql::Connection& store) {
  if (!TRY(log_holds_frames(store))) return {};
  if (!TRY(sql::wal_checkpoint_pragma(store, "TRUNCATE")).busy) return {};
  // The next open of the path, in this process or another, finds the frames named and reads no file with them.
  (void)note_earlier_log(store.file_path(), sql::held_log(store.handle()));
  // No busy error: what stands in the way is a reader of the earlier file, which a look at the path does not find.
  return fail(earlier_log_error(store.file_path()));
}

/// Whether the log is empty after a few short tries: readers in this process or another may stand in the way for the
/// time of a read, and a writer that waited longer would keep every other writer out as long.
bool emptied_briefly(sql::Connection& store) {
  constexpr int ATTEMPTS = 5;
  constexpr int BUDGET_MS = 100;
  if (!log_holds_frames(store).value_or(true)) return true;
  const auto counters = sql::truncate_in_tries(store, BUDGET_MS, ATTEMPTS);
  return counters && !counters->busy;
}

/// How long the last connection to a file waits for readers of other processes to let it empty the log; past that,
/// SQLite's own checkpoint as the connection closes is left to do it.
constexpr int LAST_CLOSE_BUDGET_MS = 100;

/// A transaction keeps a checkpoint out, and the close would roll it back anyway.
Result<void> end_transaction(sql::Connection& store) {
  if (store.in_transaction()) TRY(store.execute_script("ROLLBACK"));
  return {};
}

Result<void> leave_replaced_file(sql::Connection& store, StoreFileClaim& claim, sql::Connection::Heard heard) {
  TRY(end_transaction(store));
  // A snapshot's transaction would keep the frames after it in the log for as long as the snapshot stays open.
  make_way_on(claim.path(), claim.file());
  const ClaimCompany others = leave_as_writer(claim);
  // That writer empties the log as it closes. Two that emptied it at once would each wait for the other's readers.
  if (others.writers > 0 && heard == sql::Connection::Heard::No) return {};
  return empty_log(store);
}

/// The readers may see the file renamed away before they close; the writer then empties the log. Else it is the last
/// connection to its file, or another writer is parked to be: see `close_store_writer`.
Result<void> close_parked(sql::Connection& store, sql::Connection::Heard) {
  if (store.file_has_moved()) return empty_log(store);
  (void)sql::truncate_within_budget(store, LAST_CLOSE_BUDGET_MS);
  return {};
}

}  // namespace

Result<void> close_store_writer(sql::Connection& store, std::shared_ptr<StoreFileClaim> claim,
                                sql::Connection::Heard heard) {
  if (store.file_has_moved()) return leave_replaced_file(store, *claim, heard);
  const ClaimCompany others = leave_as_writer(*claim);
  // SQLite empties the log as the last connection closes, but only if the file is still at its path then: a rename
  // after the look above would leave the log, and its frames, to the file renamed in. An empty log leaves it nothing.
  if (others.connections == 0) {
    if (end_transaction(store)) (void)sql::truncate_within_budget(store, LAST_CLOSE_BUDGET_MS);
    return {};
  }
  // Another writer of this process stays open longer than this one.
  if (others.writers > 0) return {};
  // Readers of this process keep the file open. A file renamed over it while its log holds frames would read them, in
  // any process that opens the path before this process has let go of the earlier file: so the log is emptied now.
  TRY(end_transaction(store));
  if (emptied_briefly(store)) return {};
  // A file renamed over the path during those tries would read the frames, in another process, for as long as this
  // one keeps the earlier file: so the readers of this process give way to it now, and the log is emptied.
  if (store.file_has_moved()) return leave_replaced_file(store, *claim, heard);
  if (others.parked) return {};
  (void)store.execute_script("PRAGMA shrink_memory");
  store.before_close(close_parked);
  park_until_last(*claim, std::move(store));
  return {};
}

}  // namespace zarvick
