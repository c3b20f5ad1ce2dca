#pragma once

#include <string_view>

#include "base/error.h"

// SQLite names the log after the path, not the file. A writer of a file that was renamed away or deleted empties the
// log before it closes (`close_store_writer`); when reads of another process keep it from doing so, the log stays at
// the path with the earlier file's frames, and any file at the path would read them as its own pages, and copy them
// into itself as it closes. So the writer leaves a note beside the path that names the log as it stands, and this
// module opens no file at the path while that log is there: while another process has it open, every open fails by
// name; once none has, the log goes first. The earlier file keeps what it held before those frames; so does one renamed
// back, since no sign tells it from a new file that took its inode number.

namespace zarvick {

/// Notes that the log beside the store at `path` (SQLite's name for it) holds frames of a file that is no longer there.
/// Notes nothing when the log holds none.
Result<void> note_earlier_log(std::string_view path);

/// For the first connection of this process to a file at `path`, before it reads anything, while no other connection of
/// this process is open at the path: fails with `earlier_log_error` while the log that a note names is still at the
/// path and another process has it open; once none has, removes that log. A note that no longer names the log goes.
Result<void> refuse_earlier_log(std::string_view path);

/// "another file has taken the place of {path}, and the log there still holds what was written to the earlier file: its
/// other readers kept it longer than a busy store is waited for"
Error earlier_log_error(std::string_view path);

}  // namespace zarvick
