#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// Databases that other programs own: they are read, and nothing of them or beside them is ever written.

namespace zarvick::sql {

struct ForeignBounds {
  /// How long a read waits for the owner's writer.
  int busy_milliseconds = 2000;
  /// How long one step of a statement may run.
  int64_t step_milliseconds = 10'000;
};

/// How many times a read of a database that was written meanwhile is done in all.
inline constexpr int FOREIGN_READ_ATTEMPTS = 3;

/// The path beside which the database's "-wal", "-shm" and "-journal" lie: SQLite follows links, so that of the file
/// that a link leads to. The path itself when it is no link, or leads nowhere.
std::string sidecar_base(std::string_view database);

/// The database's "-wal", beside the file that a link leads to.
std::string write_ahead_log_path(std::string_view database);

/// A URI that SQLite reads as the path itself, whatever bytes it holds, opening it read-only; `immutable`, as a file
/// that nothing writes, read without locks and without the log beside it.
std::string file_uri(std::string_view path, bool immutable);

/// Whether a writer's file lies beside the database: a "-wal" that holds frames, or a "-journal". A reader leaves at
/// most an empty "-wal" and a "-shm".
Result<bool> has_writer_sidecar(std::string_view database);

/// Opens another program's database read-only, so that reading it creates no file beside it. A database in WAL mode
/// without a writer's sidecar holds every commit in its own file, and is read as immutable, without locks; any other
/// is read as any reader would, waiting for the writer at most `busy_milliseconds`. A query that reads a view is
/// refused, since only tables hold what the owner wrote, and a step that runs longer than `step_milliseconds` fails as
/// interrupted.
///
/// Nothing keeps the writer from coming back while a database is read without locks: its last connection copies its
/// log into the file as it closes, so that a read may see pages of two states. Such a read is thrown away: see
/// `confirm_unchanged`.
Result<Connection> open_foreign_database(std::string_view path, ForeignBounds bounds = {});

/// Fails, as `ErrorKind::Overwritten` and naming the database, when the connection reads its database without
/// locks and the file has been written since the connection was opened. What the connection has read so far is
/// consistent only while this succeeds. A connection that reads with locks always succeeds.
Result<void> confirm_unchanged(const Connection& connection);

/// Answers `read()`, a `Result`, when the connection's database stood still meanwhile; otherwise the error of
/// `confirm_unchanged`, also in place of a failure that a torn read may have caused.
template <class Read>
auto confirmed(const Connection& connection, Read&& read) -> decltype(read()) {
  auto answer = read();
  TRY(confirm_unchanged(connection));
  return answer;
}

/// Answers `attempt()`, a `Result` that opens and reads a database, doing it again while it fails because the database
/// was written meanwhile, `FOREIGN_READ_ATTEMPTS` times at most.
template <class Attempt>
auto read_again_if_written(Attempt&& attempt) -> decltype(attempt()) {
  for (int done = 1;; ++done) {
    auto answer = attempt();
    if (answer || done == FOREIGN_READ_ATTEMPTS || !answer.error().is(ErrorKind::Overwritten)) return answer;
  }
}

}  // namespace zarvick::sql
