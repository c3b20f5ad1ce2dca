#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "sql/connection.h"

namespace zarvick {

/// A connection that stays open for long, such as a snapshot's, and gives way to a new file at its store's path: the
/// claim of a connection to the new file closes it at once, rather than wait for it to close, so that nothing that
/// SQLite names after the path (the log, the shared memory) is ever open on both files. Any thread may use it.
class GivingWayConnection {
 public:
  explicit GivingWayConnection(sql::Connection connection);
  GivingWayConnection(GivingWayConnection&&) noexcept = default;
  ~GivingWayConnection();

  /// The connection, for the holder of the lock alone; null once a new file at the path has closed it. A look at the
  /// path comes first, so that a file put there without a claim of this process, or none, closes it too.
  struct Held {
    std::unique_lock<std::mutex> lock;
    sql::Connection* connection;
  };
  Held hold();

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<sql::Connection> connection;
  };

  static void close(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const void> giving_way_;
};

}  // namespace zarvick
