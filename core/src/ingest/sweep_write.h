#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick {

class SweepSessionMemo;

/// The unit in which a sweep writes many rows, on one thread. It holds the write transaction, indexes the new events'
/// text in one statement before it commits, and spares the row writers their lookups for each row.
///
/// Begun inside somebody else's transaction, it leaves committing and rolling back to them. Otherwise it rolls back
/// unless it is committed.
class [[nodiscard]] SweepWriteTransaction {
 public:
  static Result<SweepWriteTransaction> begin(sql::Connection& store);

  SweepWriteTransaction(SweepWriteTransaction&& other) noexcept;
  ~SweepWriteTransaction();

  /// Call it before each record: every 2,000th call commits and begins anew, so that other writers get their turn.
  Result<void> rotate();

  /// Ends the unit. On failure, all since the last rotation is rolled back.
  Result<void> commit();

 private:
  explicit SweepWriteTransaction(sql::Connection& store);

  Result<void> begin_transaction();
  Result<void> commit_transaction();
  Result<void> defer_indexing();
  Result<void> catch_up_index();
  void end();

  sql::Connection& store_;
  std::unique_ptr<SweepSessionMemo> memo_;
  /// While indexing is deferred: the largest event id before that.
  std::optional<int64_t> baseline_;
  uint64_t records_since_commit_ = 0;
  bool owns_transaction_ = false;
};

}  // namespace zarvick
