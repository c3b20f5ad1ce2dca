#include "store/giving_way_connection.h"

#include <optional>
#include <string>

#include "store/file_claims.h"

namespace zarvick {

GivingWayConnection::GivingWayConnection(sql::Connection connection) : shared_(std::make_shared<Shared>()) {
  const std::string path(connection.file_path());
  shared_->connection = std::move(connection);
  giving_way_ = give_way_to_replacement(path, [shared = shared_] { close(*shared); });
}

GivingWayConnection::~GivingWayConnection() {
  // Unregistered first, so that no claim closes it after this.
  giving_way_.reset();
  if (shared_) close(*shared_);
}

// A use in progress ends first, since it holds the lock. The connection closes outside it: closing may have the other
// connections to its file give way, this one among them.
void GivingWayConnection::close(Shared& shared) {
  std::optional<sql::Connection> closing;
  {
    const std::lock_guard lock(shared.mutex);
    closing.swap(shared.connection);
  }
}

GivingWayConnection::Held GivingWayConnection::hold() {
  std::unique_lock lock(shared_->mutex);
  // One stat of the path. Another process may have renamed a file there, and nothing of this process claimed it.
  if (shared_->connection && shared_->connection->file_has_moved()) {
    lock.unlock();
    close(*shared_);
    lock.lock();
  }
  sql::Connection* connection = shared_->connection ? &*shared_->connection : nullptr;
  return {std::move(lock), connection};
}

}  // namespace zarvick
