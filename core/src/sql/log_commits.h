#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// What a log holds, as SQLite's recovery reads it when it builds a wal-index anew: a header that passes its checksum,
// then frames that carry the header's salts and continue its checksum, up to the first that does not. A transaction
// counts once its last frame, which names the database's size after it, is among them. A writer puts its frames in the
// log before it tells the wal-index of them, so a log may commit frames that an index kept open by others still misses.

namespace zarvick::sql {

/// Of a log: its header, where in it the salts of its frames stand, and the header of each frame before its page.
constexpr uint64_t LOG_HEADER_BYTES = 32;
constexpr size_t LOG_SALTS_AT = 16;
constexpr size_t LOG_SALTS_BYTES = 8;
constexpr uint64_t LOG_FRAME_HEADER_BYTES = 24;

/// The log at a path, where one is there that holds at least one frame's worth of bytes past its header.
struct LogHead {
  /// As the log holds it: a writer that starts the log over writes a new one, and a copy of the log keeps it.
  std::string header;
  uint64_t device = 0;
  uint64_t inode = 0;

  /// The salts that the header gives its frames.
  std::string_view salts() const { return std::string_view(header).substr(LOG_SALTS_AT, LOG_SALTS_BYTES); }
};

/// Absent where no log is there, or one without a frame. Reads only the header.
Result<std::optional<LogHead>> log_head(std::string_view log_path);

/// Whether the log at `log_path` commits a transaction under the salts of its header. Reads each log's frames once for
/// each header it is found with: a log that grows is read on from where the last look stopped, and one started over
/// anew from its start. For any thread. Never opens a database or its shared memory.
Result<bool> log_commits_frames(std::string_view log_path);

}  // namespace zarvick::sql
