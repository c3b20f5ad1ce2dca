#pragma once

#include <cstdint>
#include <string_view>

#include "sql/connection.h"
#include "sweep/byte_size.h"

namespace zarvick {

/// A write-ahead log above this size is worth a warning: some reader keeps it from being reused.
inline constexpr uint64_t LARGE_WAL_SIZE = 64 * MEBIBYTE;

/// The size of the database's write-ahead log; 0 when it cannot be read.
uint64_t wal_size_of(std::string_view database_path);

struct WalCheckpointOutcome {
  uint64_t wal_size = 0;  ///< Afterwards.
  bool truncate_attempted = false;
  bool complete = false;
};

/// Copies the log into the database without waiting for anyone. When the log's file is then larger than
/// `truncate_threshold`, also tries briefly to copy what a reader kept back and to empty the file, which no stream of
/// short reads can prevent. What stood in the way is only printed.
WalCheckpointOutcome checkpoint_wal(sql::Connection& store, std::string_view database_path,
                                    uint64_t truncate_threshold);

}  // namespace zarvick
