#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/file_claims.h"

// SQLite names the log and the shared memory after the path, and when the last connection to a file closes, it copies
// the log into the file and deletes it only while the file is still at its path. The log of a file that was renamed
// away, or deleted, so stays at the path with that file's last frames, and the next file put at the path, or the one
// renamed over it, reads them as its own: pages of another database. So a writer on such a file empties the log before
// it closes.

namespace zarvick {

/// When the path no longer names `file`, the file that the read-write connection holds: first closes the connections
/// of this process to that file that give way to a replacement, then copies every frame of the log into the file and
/// empties the log, waiting as long as for a busy store for the reads that stand in the way. Fails, and leaves the
/// frames in the log, when they outlast the wait. Any transaction of the connection is rolled back.
Result<void> empty_log_of_replaced_file(sql::Connection& store, StoreFileIdentity file);

}  // namespace zarvick
