#pragma once

#include "sql/transaction.h"

namespace zarvick::sql {

/// Runs `read`, which answers a `Result`, so that all its statements see one state of the database: in the caller's
/// transaction, or in a deferred one of its own when none is open.
template <class Read>
auto consistently(Connection& connection, Read&& read) -> decltype(read()) {
  if (connection.in_transaction()) return read();
  auto transaction = TRY(Transaction::deferred(connection));
  auto answer = read();
  if (answer) TRY(transaction.rollback());
  return answer;
}

}  // namespace zarvick::sql
