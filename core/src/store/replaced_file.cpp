#include "store/replaced_file.h"

#include <string>

#include "base/text.h"
#include "sql/checkpoint.h"

namespace zarvick {
namespace {

/// Copies what it can without waiting for anyone, and answers whether frames are left. Both counts are -1 when the
/// store is in no write-ahead-log mode, which leaves no log behind.
Result<bool> log_holds_frames(sql::Connection& store) {
  const auto counters = TRY(sql::wal_checkpoint_pragma(store, "PASSIVE"));
  return counters.busy || counters.log_frames > 0;
}

}  // namespace

Result<void> empty_log_of_replaced_file(sql::Connection& store, StoreFileIdentity file) {
  const std::string path(store.file_path());
  if (path.empty() || !store.file_has_moved()) return {};
  // A transaction keeps a checkpoint out, and the close would roll it back.
  if (store.in_transaction()) TRY(store.execute_script("ROLLBACK"));
  // A snapshot's transaction would keep the frames after it in the log for as long as the snapshot stays open.
  make_way_on(path, file);
  if (!TRY(log_holds_frames(store))) return {};
  if (!TRY(sql::wal_checkpoint_pragma(store, "TRUNCATE")).busy) return {};
  // No busy error: what stands in the way is a reader of the earlier file, which a look at the path does not find.
  return fail(
      "another file has taken the place of {}, and the log there still holds what was written to the earlier file: its "
      "other readers kept it longer than a busy store is waited for",
      utf8_lossy(path));
}

}  // namespace zarvick
