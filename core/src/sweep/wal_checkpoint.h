#pragma once

#include <cstdint>
#include <memory>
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

/// Copies the log into the database without waiting for anyone. When that copied everything and the log's file is
/// larger than `truncate_threshold`, also tries briefly to empty the file. What stood in the way is only printed.
WalCheckpointOutcome checkpoint_wal(sql::Connection& store, std::string_view database_path,
                                    uint64_t truncate_threshold);

}  // namespace zarvick

namespace zarvick {

/// While it lives, every other checkpoint that the writer's commits call for is run by a connection of its own on a
/// thread of its own, as the writer goes on writing; the writer runs the one after it itself, which copies only what it
/// committed since, so that its next transaction may start the log afresh. The log thus holds what two checkpoints
/// would otherwise have copied apart, and the writer copies half as much.
class CheckpointsAlongside {
 public:
  /// Nothing when the second connection or its thread cannot be had: the writer then checkpoints as before.
  static std::unique_ptr<CheckpointsAlongside> start(sql::Connection& store);

  CheckpointsAlongside(const CheckpointsAlongside&) = delete;
  CheckpointsAlongside& operator=(const CheckpointsAlongside&) = delete;
  /// Waits for a checkpoint under way, and gives the writer its own checkpoints back.
  ~CheckpointsAlongside();

 private:
  struct Worker;

  CheckpointsAlongside(sql::Connection& store, int frames_per_checkpoint, std::unique_ptr<Worker> worker);
  static int after_commit(void* self, sqlite3* handle, const char* database, int frames);

  sql::Connection& store_;
  const int frames_per_checkpoint_;
  /// How long the log was when the worker was last asked to copy it; 0 once the writer has copied it since.
  int frames_left_to_worker_ = 0;
  std::unique_ptr<Worker> worker_;
};

}  // namespace zarvick
