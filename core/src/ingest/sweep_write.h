#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"
#include "sql/transaction.h"

namespace zarvick {

class SweepSessionMemo;

/// The unit in which a sweep writes many rows, on one thread. It holds the write transaction, indexes the new events'
/// text before it commits, and spares the row writers their lookups for each row.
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
  friend class SweepWriteGroup;

  SweepWriteTransaction(sql::Connection& store, bool with_memo);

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

/// How a group of files keeps the failure of one from those written before it.
enum class FileIsolation {
  /// Each file is written in a savepoint. Every statement in it then costs a little for each page that the file has
  /// changed so far, which suits small files.
  Savepoint,
  /// A failure rolls back the whole group, whose other files `visit_each` then writes again, each in a transaction of
  /// its own.
  Rewind,
};

/// Writes the files of one sweep in a few transactions instead of one each, and commits once it has been open for a
/// while. A cursor is written with its file's rows, so what an interruption loses is only the reading of the
/// uncommitted files again, and a failed file leaves nothing behind.
///
/// Inside somebody else's transaction it only runs the writes. Rolls back what it has not committed when destroyed.
class SweepWriteGroup {
 public:
  SweepWriteGroup(sql::Connection& store, FileIsolation isolation) : store_(store), isolation_(isolation) {}

  /// Files of this many rows or more are written alone where the others take savepoints: while a savepoint is open,
  /// every statement that may need undoing walks the in-memory journal of all the pages that the file has changed so
  /// far, which costs a large file more than a commit of its own.
  static constexpr size_t ROWS_OF_A_LARGE_FILE = 100;

  /// Runs `write`, which answers a `Result<void>`, for one file of `rows` rows (0 if not known).
  template <class Write>
  Result<void> write_file(Write&& write, size_t rows = 0) {
    if (!unit_ && store_.in_transaction()) return write();
    if (isolation_ == FileIsolation::Savepoint && rows >= ROWS_OF_A_LARGE_FILE) return write_alone(write);
    TRY(open());
    if (isolation_ == FileIsolation::Savepoint) return write_in_savepoint(write);
    if (auto written = write(); !written) {
      roll_back();
      return written;
    }
    return alone_ ? commit() : commit_if_due();
  }

  /// As `write_file`, for a `write` that answers a `Result<T>`: runs it in a write unit of its own, and answers its
  /// value.
  template <class Write>
  std::invoke_result_t<Write&> write_unit(Write&& write, size_t rows = 0) {
    std::optional<typename std::invoke_result_t<Write&>::value_type> value;
    TRY(write_file(
        [&]() -> Result<void> {
          auto unit = TRY(SweepWriteTransaction::begin(store_));
          value.emplace(TRY(write()));
          return unit.commit();
        },
        rows));
    return std::move(*value);
  }

  /// Runs `note` once the files written so far are committed, and never if they are rolled back: what a sweep notes of
  /// a file, such as its stamp, must not outlive its rows. Runs it at once when nothing waits to be committed.
  void after_commit(std::function<void()> note);

  /// Calls `visit(index)`, which writes through `write_file`, for each index below `count`, in order. Where a failure
  /// rolled back other files, they are visited again before it is answered.
  template <class Visit>
  Result<void> visit_each(size_t count, Visit&& visit) {
    for (size_t index = 0; index < count;) {
      index_ = index;
      auto visited = visit(index);
      if (!visited && rewind_to_) {
        index = *std::exchange(rewind_to_, std::nullopt);
        continue;
      }
      TRY(visited);
      ++index;
    }
    return {};
  }

  /// Whether the failure just answered rolled back other files, which `visit_each` is to visit again: the failure then
  /// belongs to none of them yet.
  bool is_rewinding() const { return rewind_to_.has_value(); }

  /// Opens the group's transaction now, for what is written between files; commits it first if it is due.
  Result<void> open();

  /// Commits the files written so far. Does nothing when none are waiting.
  Result<void> commit();

  /// Runs `work`, which writes files through `write_file`, and commits what it wrote even when it fails: the files
  /// written before a failure keep their rows, as each would in a transaction of its own.
  template <class Work>
  Result<void> run_and_commit(Work&& work) {
    auto done = work();
    if (!done) return keep_earlier_files(std::move(done.error()));
    return commit();
  }

  /// Answers whether the sweep is cancelled, as `check_sweep_cancelled`, after committing the files written so far.
  Result<void> check_cancelled();

 private:
  template <class Write>
  Result<void> write_in_savepoint(Write& write) {
    auto savepoint = TRY(sql::Savepoint::begin(store_, "sweep_file"));
    if (auto written = write(); !written) return keep_earlier_files(std::move(written.error()), &savepoint);
    TRY(savepoint.release());
    return commit_if_due();
  }

  /// After `failure`: rolls back to the savepoint of the file that failed, if given, and commits the files before it,
  /// unless SQLite has ended the transaction, and them with it, on the failure. Answers the failure, or what failed in
  /// keeping them unless the failure was a write that found no room, which says so whatever the commit then met.
  Result<void> keep_earlier_files(Error failure, sql::Savepoint* file = nullptr);

  /// In a transaction of its own, which a failure rolls back.
  template <class Write>
  Result<void> write_alone(Write& write) {
    TRY(commit());
    TRY(open());
    if (auto written = write(); !written) {
      roll_back();
      return written;
    }
    return commit();
  }

  Result<void> commit_if_due();
  /// Forgets the group's transaction and what was to run after its commit.
  void drop();
  void roll_back();

  sql::Connection& store_;
  const FileIsolation isolation_;
  std::optional<SweepWriteTransaction> unit_;
  /// Of `after_commit`, for the files in `unit_`.
  std::vector<std::function<void()>> notes_;
  int64_t opened_ms_ = 0;
  /// Of `visit_each`: the file being visited, the first one in the open transaction, and where to go on after a
  /// failure that rolled back others.
  size_t index_ = 0;
  size_t first_index_ = 0;
  std::optional<size_t> rewind_to_;
  /// After a rewind, each file commits alone.
  bool alone_ = false;
};

}  // namespace zarvick
