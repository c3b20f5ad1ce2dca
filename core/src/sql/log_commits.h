#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

// What a log holds, as SQLite's recovery reads it when it builds a wal-index anew: a header that passes its checksum,
// then frames that carry the header's salts and continue its checksum, up to the first that does not. A transaction
// counts once its last frame, which names the database's size after it, is among them. A writer puts its frames in the
// log before it tells the wal-index of them, so a log may commit frames that an index kept open by others still misses.

namespace zarvick::sql {

/// The salts that a log's header gives its frames, as the header holds them.
using LogSalts = std::array<unsigned char, 8>;

/// The header of the log at `log_path`, where one is there that holds at least one frame's worth of bytes past it.
struct LogHead {
  LogSalts salts{};
  uint64_t device = 0;
  uint64_t inode = 0;
};

/// Absent where no log is there, or one without a frame. Reads only the header.
Result<std::optional<LogHead>> log_head(std::string_view log_path);

/// Whether the log at `log_path` commits a transaction under the salts of its header. Reads each log's frames once for
/// each header it is found with: a log that grows is read on from where the last look stopped, and one started over
/// anew from its start. For any thread. Never opens a database or its shared memory.
Result<bool> log_commits_frames(std::string_view log_path);

}  // namespace zarvick::sql
