#pragma once

#include "sql/transaction.h"

namespace zarvick::sql {

/// Runs `write`, which answers a `Result<void>`, in the caller's transaction, or in one of its own when none is open.
template <class Write>
Result<void> atomically(Connection& connection, Write&& write) {
  if (connection.in_transaction()) return write();
  auto transaction = TRY(Transaction::immediate(connection));
  TRY(write());
  return transaction.commit();
}

}  // namespace zarvick::sql
