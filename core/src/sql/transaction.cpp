/*
 * Runs the SQL that opens, ends and undoes transactions and savepoints on a borrowed connection.
 * Each guard keeps a pointer to that connection, and a successful commit or release, or a
 * rollback, sets it to null, so the rollback in the destructor then does nothing.
 */
#include "sql/transaction.h"

namespace zarvick::sql {

Result<Transaction> Transaction::immediate(Connection& connection) {
  TRY(connection.execute("BEGIN IMMEDIATE"));
  return Transaction(connection);
}

Result<Transaction> Transaction::deferred(Connection& connection) {
  TRY(connection.execute("BEGIN DEFERRED"));
  return Transaction(connection);
}

Transaction::~Transaction() { (void)rollback(); }

Result<void> Transaction::commit() {
  TRY(connection_->execute("COMMIT"));
  // Reached only when COMMIT succeeded; after a failure the pointer stays, and the destructor
  // still tries to roll back.
  connection_ = nullptr;
  return {};
}

Result<void> Transaction::rollback() {
  // After some errors, such as a full disk, SQLite has rolled back already.
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection || !connection->in_transaction()) return {};
  return connection->execute("ROLLBACK");
}

Result<Savepoint> Savepoint::begin(Connection& connection, std::string_view name) {
  TRY(connection.execute(fmt::format("SAVEPOINT {}", name)));
  return Savepoint(connection, name);
}

Savepoint::~Savepoint() { (void)rollback(); }

Result<void> Savepoint::release() {
  TRY(connection_->execute(fmt::format("RELEASE {}", name_)));
  connection_ = nullptr;
  return {};
}

Result<void> Savepoint::rollback() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection || !connection->in_transaction()) return {};
  // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so RELEASE has to
  // follow to take it off.
  return connection->execute_script(fmt::format("ROLLBACK TO {0}; RELEASE {0}", name_));
}

}  // namespace zarvick::sql
