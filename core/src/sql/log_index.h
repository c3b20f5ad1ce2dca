#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/file_system.h"

namespace zarvick::sql {

/// The log that SQLite keeps beside the database at `path`, named after the path.
std::string log_path_of(std::string_view path);

/// For a connection that has just read past the end of its store's log: where the wal-index in the shared memory counts
/// more frames than the log at the path holds, clears the index's header, so that the next reader, in any process,
/// builds the index anew from the log as it now is. SQLite deletes a log beside a store that it finds empty (as a copy
/// written over the store in place leaves it for a moment) while other connections keep the index of that log: without
/// this, every reader is sent to frames that are gone, and fails "disk I/O error", for as long as one of them stays.
void clear_index_past_log(sqlite3* handle);

/// Whether the wal-index in the shared memory counts frames of the log that this connection holds open, or none. SQLite
/// deletes the log beside a store that it finds empty (as a copy written over the store in place leaves it for a
/// moment) while other connections keep it open; once a connection has built the index anew from a new log at the path,
/// one that still holds the deleted log would read frames by that index from it, and a checkpoint of it would write
/// them into the store in the place of the pages that the index names. True for a connection that holds no log.
bool holds_indexed_log(sqlite3* handle);

/// What a wal-index tells of the log at its database's path. SQLite reads a log by the index that it finds, without
/// comparing the two, and a writer that finds the index's frames copied into the file starts the log at the path over.
/// Files put back at the path under a process that keeps the index open can leave it another log's (rsync passes over
/// an index whose size and time did not change, and a process that opened a file put back before its log came keeps
/// the index of the log it found).
enum class IndexOfLog {
  /// That log's, or no frame's beside a log that commits none: SQLite reads the log soundly by it.
  TheLog,
  /// Another log's: it counts frames under other salts than the log's, or its last frame is not the log's frame there.
  AnotherLog,
  /// That log's as far as it goes, but it misses a transaction that the log commits past its last frame, with no
  /// writer at its commit: one was cut off there, or a log that continues the index's was put in its place.
  MissesCommit,
};

/// What the wal-index in the shared memory beside the database at `path` tells of the log there; TheLog where there is
/// no index. A writer of another process that holds the index's writer lock is at its commit. Only reads; never asked
/// while this process has the file open.
Result<IndexOfLog> index_beside(std::string_view path);

/// Whose frames the wal-index beside a database counts, as it stands before anything reads there.
enum class IndexedFrames {
  /// No index, or one that counts no frame: SQLite builds it anew from the log as it first reads.
  None,
  /// Frames of the log there, up to one that carries the index's checksum of it: connections at the path have read that
  /// very log, or a copy of it, and it may commit more since.
  OfTheLog,
  /// Frames that the log there does not hold: under other salts, of another checksum, or past its end. The index was
  /// built from another log, which the one there took the place of.
  OfAnotherLog,
};

/// Whose frames the wal-index beside the database at `path` counts. The same conditions.
Result<IndexedFrames> frames_indexed_beside(std::string_view path);

/// Whether the wal-index beside the database at `path` counts frames of the log there, up to one that carries the
/// index's checksum of it: connections at the path have read that very log, or a copy of it. The same conditions.
Result<bool> index_counts_frames_of_log(std::string_view path);

/// As `index_beside`, for the index that the connection has mapped, while this process has the file open: a writer at
/// its commit in any process, or of this one, leaves the index to SQLite.
Result<IndexOfLog> mapped_index_of_log(sqlite3* handle);

/// Whether that index is other than the log's.
Result<bool> reads_another_log(sqlite3* handle);

/// The log that a connection holds open: its header, as it reads there (empty where it holds none), and which file it
/// was as it was opened.
struct HeldLog {
  std::string header;
  std::optional<OpenedFile> file;
};

HeldLog held_log(sqlite3* handle);

/// Clears the header of the wal-index in the shared memory beside the database at `path`, where there is one, for a
/// log that has just been removed. Only while no connection of this process has that shared memory open: closing the
/// file drops every lock that SQLite holds on it in this process.
Result<void> clear_index_beside(std::string_view path);

}  // namespace zarvick::sql
