#pragma once

#include <memory>

#include "base/error.h"
#include "sql/connection.h"
#include "store/file_claims.h"

// SQLite names the log after the path, and copies the log into the file and deletes it only as the last connection to
// the file closes, and only while the file is still at its path. The log of a file that was renamed away, or deleted,
// so stays at the path with that file's last frames, and the next file put at the path, or the one renamed over it,
// reads them as its own: pages of another database. So this process's last writer on such a file empties the log
// before it closes, and a writer that would close while this process still reads its file empties the log then, or
// waits, unused, to be the last.

namespace zarvick {

/// As a read-write connection that holds `claim` closes. When the path no longer names its file: closes the
/// connections of this process to that file that give way to a replacement, and, unless another writer of this
/// process is still open on it and the caller hears nothing, copies every frame of the log into the file and empties
/// the log, waiting as long as for a busy store for the reads in the way; fails, and leaves the frames, when they
/// outlast the wait. Otherwise, when only readers of this process stay open on the file, empties the log if a few short
/// tries can, and else moves the connection aside to be the last to close. Any transaction of the connection is rolled
/// back.
Result<void> close_store_writer(sql::Connection& store, std::shared_ptr<StoreFileClaim> claim,
                                sql::Connection::Heard heard);

}  // namespace zarvick
