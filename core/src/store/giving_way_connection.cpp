#include "store/giving_way_connection.h"

#include <string>

#include "store/file_claims.h"

namespace zarvick {

GivingWayConnection::GivingWayConnection(sql::Connection connection) : shared_(std::make_shared<Shared>()) {
  const std::string path(connection.file_path());
  shared_->connection = std::move(connection);
  // A use in progress ends first, since it holds the lock.
  giving_way_ = give_way_to_replacement(path, [shared = shared_] {
    const std::lock_guard lock(shared->mutex);
    shared->connection.reset();
  });
}

GivingWayConnection::~GivingWayConnection() {
  // Unregistered first, so that no claim closes it after this.
  giving_way_.reset();
  if (!shared_) return;
  const std::lock_guard lock(shared_->mutex);
  shared_->connection.reset();
}

GivingWayConnection::Held GivingWayConnection::hold() {
  std::unique_lock lock(shared_->mutex);
  sql::Connection* connection = shared_->connection ? &*shared_->connection : nullptr;
  return {std::move(lock), connection};
}

}  // namespace zarvick
