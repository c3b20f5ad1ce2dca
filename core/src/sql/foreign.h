#pragma once

#include <cstdint>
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

/// Whether a writer's file lies beside the database: a "-wal" that holds frames, or a "-journal". A reader leaves at
/// most an empty "-wal" and a "-shm".
Result<bool> has_writer_sidecar(std::string_view database);

/// Opens another program's database read-only, so that reading it creates no file beside it. A database in WAL mode
/// without a writer's sidecar holds every commit in its own file, and is read as immutable, without locks; any other
/// is read as any reader would, waiting for the writer at most `busy_milliseconds`. A query that reads a view is
/// refused, since only tables hold what the owner wrote, and a step that runs longer than `step_milliseconds` fails as
/// interrupted.
Result<Connection> open_foreign_database(std::string_view path, ForeignBounds bounds = {});

}  // namespace zarvick::sql
