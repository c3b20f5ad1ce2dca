#pragma once

#include <array>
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
};

/// Absent where no log is there, or one without a frame. Reads only the header.
Result<std::optional<LogHead>> log_head(std::string_view log_path);

/// Where a wal-index says that the log ends: the frames that it counts, the running checksum of the last of them, as
/// the index keeps it, in the machine's byte order, and the salts of the log that they are frames of.
struct LogEnd {
  uint32_t frames = 0;
  std::array<uint32_t, 2> checksum{};
  std::array<unsigned char, LOG_SALTS_BYTES> salts{};

  bool operator==(const LogEnd&) const = default;
};

/// What the log holds past the end that an index gives it.
enum class PastLogEnd {
  /// No transaction that it commits: at most frames that a writer is putting in now.
  Nothing,
  /// A transaction, whole, that the index does not count.
  Commits,
  /// The log is under other salts, or the frame at that end does not carry the index's checksum of it: the end is of
  /// another log's frames.
  Diverges,
  /// The log is shorter than that, or has no header of a log: SQLite finds it so as it reads.
  Short,
};

/// What the log at `log_path` holds past `end`: from its header where `end` counts no frame, whatever its salts. A log
/// without a frame, or none, holds nothing past an end of no frame, and is short of any other. Reads each log's frames
/// once for each header and end it is found with: a log that grows is read on from where the last look stopped, one
/// started over anew from its start, and one whose frames past the end were written over since (as a writer writes
/// those of its open transaction again, or those that a killed one left) anew from that end. A whole frame that did not
/// continue the log is read again at each look, since a writer may write it over in place. For any thread. Never
/// opens a database or its shared memory.
Result<PastLogEnd> read_past_log_end(std::string_view log_path, const LogEnd& end);

/// Whether the log at `log_path` commits a transaction under the salts of its header, as `read_past_log_end` reads it.
Result<bool> log_commits_frames(std::string_view log_path);

}  // namespace zarvick::sql
