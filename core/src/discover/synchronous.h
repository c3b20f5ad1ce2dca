#pragma once

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick {

/// Runs a connection at `synchronous = NORMAL` and then gives it back the level it had. Guards nest.
/// SQLite refuses the change inside a transaction, so the guard must enclose it.
class [[nodiscard]] SynchronousNormal {
 public:
  static Result<SynchronousNormal> begin(sql::Connection& connection);

  SynchronousNormal(SynchronousNormal&& other) noexcept
      : changed_(std::exchange(other.changed_, nullptr)), previous_level_(other.previous_level_) {}
  ~SynchronousNormal();

 private:
  SynchronousNormal(sql::Connection* changed, int64_t previous_level)
      : changed_(changed), previous_level_(previous_level) {}

  sql::Connection* changed_;  // Null when there is nothing to restore.
  int64_t previous_level_;
};

}  // namespace zarvick
