#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick::sql {

/// Rolls back unless it is committed. The connection must stay where it is meanwhile.
class [[nodiscard]] Transaction {
 public:
  /// Takes the write lock at once. Use it for everything that writes: a deferred transaction that has read cannot
  /// wait for the lock.
  static Result<Transaction> immediate(Connection& connection);
  static Result<Transaction> deferred(Connection& connection);

  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
};

/// Undoes what was done since it began unless it is released. Outside a transaction, releasing it commits.
class [[nodiscard]] Savepoint {
 public:
  /// `name` is a fixed identifier, never outside input.
  static Result<Savepoint> begin(Connection& connection, std::string_view name);

  Savepoint(Savepoint&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)) {}
  ~Savepoint();

  Result<void> release();
  Result<void> rollback();

 private:
  Savepoint(Connection& connection, std::string_view name) : connection_(&connection), name_(name) {}

  Connection* connection_;
  std::string name_;
};

}  // namespace zarvick::sql
