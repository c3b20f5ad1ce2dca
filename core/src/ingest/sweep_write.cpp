#include "ingest/sweep_write.h"

#include <algorithm>
#include <tuple>

#include "base/cancellation.h"
#include "base/time.h"
#include "ingest/session_memo.h"
#include "sql/probe.h"

namespace zarvick {
namespace {

constexpr uint64_t RECORDS_PER_TRANSACTION = 2000;

/// How long a group of files holds the write lock before it lets other writers have their turn. Each commit writes
/// the pages of the indexes that it changed once more, and the checkpoint after it copies them again, so a longer group
/// writes fewer bytes. Only a source that writes for longer than this, as in a first sync, has more than one group. A
/// writer kept waiting meanwhile stays well within the store's busy handler, and a killed sync loses this much reading.
constexpr int64_t GROUP_OPEN_MS = 5000;

// An event that was also updated in the unit has been indexed by the update trigger, and must not be indexed twice.
constexpr std::string_view NEW_EVENTS_TO_INDEX =
    "SELECT e.id, e.text, e.role, e.project FROM session_events e "
    "WHERE e.id > ?1 AND e.id <= ?2 AND NOT EXISTS (SELECT 1 FROM session_events_fts_docsize d WHERE d.id = e.id)";

// One row, and no SELECT: SQLite then opens no statement journal, whose start would make the full-text index write
// out what it holds in memory as a segment of its own. The index thus collects its entries across statements, up to
// the size at which it writes them out anyway.
constexpr std::string_view INDEX_EVENT =
    "INSERT INTO session_events_fts(rowid, text, role, project) VALUES (?1, ?2, ?3, ?4)";

/// Events read to be indexed at a time, so that a long transaction holds only a few of their texts in memory.
constexpr int64_t EVENTS_PER_INDEX_READ = 256;

using EventToIndex = std::tuple<int64_t, sql::Value, sql::Value, sql::Value>;

Result<void> index_events(sql::Connection& store, int64_t after, int64_t last) {
  for (const auto& [id, text, role, project] : TRY(store.all<EventToIndex>(NEW_EVENTS_TO_INDEX, after, last))) {
    TRY(store.execute(INDEX_EVENT, id, text, role, project));
  }
  return {};
}

}  // namespace

SweepWriteTransaction::SweepWriteTransaction(sql::Connection& store, bool with_memo)
    : store_(store), memo_(with_memo ? std::make_unique<SweepSessionMemo>(store) : nullptr) {}

SweepWriteTransaction::SweepWriteTransaction(SweepWriteTransaction&& other) noexcept
    : store_(other.store_),
      memo_(std::move(other.memo_)),
      baseline_(std::exchange(other.baseline_, std::nullopt)),
      records_since_commit_(other.records_since_commit_),
      owns_transaction_(std::exchange(other.owns_transaction_, false)) {}

SweepWriteTransaction::~SweepWriteTransaction() { end(); }

Result<SweepWriteTransaction> SweepWriteTransaction::begin(sql::Connection& store) {
  SweepWriteTransaction unit(store, true);
  TRY(store.in_transaction() ? unit.defer_indexing() : unit.begin_transaction());
  return unit;
}

Result<void> SweepWriteTransaction::rotate() {
  if (!owns_transaction_ || ++records_since_commit_ < RECORDS_PER_TRANSACTION) return {};
  records_since_commit_ = 0;
  TRY(commit_transaction());
  // Another writer may get in between the two transactions.
  SweepSessionMemo::forget_projects(store_);
  return begin_transaction();
}

Result<void> SweepWriteTransaction::commit() {
  auto committed = owns_transaction_ ? commit_transaction() : catch_up_index();
  end();
  return committed;
}

Result<void> SweepWriteTransaction::begin_transaction() {
  TRY(store_.execute("BEGIN IMMEDIATE"));
  owns_transaction_ = true;
  return defer_indexing();
}

Result<void> SweepWriteTransaction::commit_transaction() {
  TRY(catch_up_index());
  TRY(store_.execute("COMMIT"));
  owns_transaction_ = false;
  return {};
}

/// The insert trigger skips the index while the flag row exists. Being an ordinary row, it rolls back with the unit.
Result<void> SweepWriteTransaction::defer_indexing() {
  if (!TRY(sql::table_exists(store_, "session_events_fts_defer"))) return {};
  // Statistics from a small store would otherwise lead to a pass over a whole index.
  const int64_t baseline = TRY(store_.one<int64_t>("SELECT COALESCE(MAX(id), 0) FROM session_events NOT INDEXED"));
  // A flag that is there already belongs to an enclosing unit, which will index our events with its own.
  if (TRY(store_.change("INSERT OR IGNORE INTO session_events_fts_defer (singleton) VALUES (1)"))) baseline_ = baseline;
  return {};
}

Result<void> SweepWriteTransaction::catch_up_index() {
  if (!baseline_) return {};
  const int64_t last = TRY(store_.one<int64_t>("SELECT COALESCE(MAX(id), 0) FROM session_events NOT INDEXED"));
  for (int64_t after = *baseline_; after < last; after += EVENTS_PER_INDEX_READ) {
    TRY(index_events(store_, after, std::min(after + EVENTS_PER_INDEX_READ, last)));
  }
  TRY(store_.execute("DELETE FROM session_events_fts_defer"));
  baseline_.reset();
  return {};
}

void SweepWriteTransaction::end() {
  // Rows that stay behind, in an enclosing transaction, must still be indexed. Where SQLite has ended the transaction
  // on an error, nothing is left of it to index or to roll back.
  if (store_.in_transaction()) (void)(owns_transaction_ ? store_.execute("ROLLBACK") : catch_up_index());
  owns_transaction_ = false;
  baseline_.reset();
  memo_.reset();
}

}  // namespace zarvick

namespace zarvick {

/// The group's own unit keeps no memo: what a file's unit learns could be rolled back with that file.
Result<void> SweepWriteGroup::open() {
  TRY(commit_if_due());
  if (unit_ || store_.in_transaction()) return {};
  SweepWriteTransaction unit(store_, false);
  TRY(unit.begin_transaction());
  unit_.emplace(std::move(unit));
  opened_ms_ = monotonic_time_ms();
  first_index_ = index_;
  return {};
}

void SweepWriteGroup::drop() {
  unit_.reset();
  notes_.clear();
}

void SweepWriteGroup::roll_back() {
  drop();
  if (first_index_ == index_) return;
  rewind_to_ = first_index_;
  alone_ = true;
}

Result<void> SweepWriteGroup::keep_earlier_files(Error failure, sql::Savepoint* file) {
  // Committing then would only fail, as "no transaction is active", in place of the failure.
  if (!store_.in_transaction()) {
    drop();
    return fail(std::move(failure));
  }
  auto kept = file ? file->rollback() : Result<void>();
  if (kept) kept = commit();
  if (!kept && !sql::finds_no_room(failure)) return kept;
  return fail(std::move(failure));
}

Result<void> SweepWriteGroup::commit() {
  if (!unit_) return {};
  auto committed = unit_->commit();
  unit_.reset();
  auto notes = std::exchange(notes_, {});
  if (committed) {
    for (const auto& note : notes) note();
  }
  return committed;
}

void SweepWriteGroup::after_commit(std::function<void()> note) {
  if (unit_) {
    notes_.push_back(std::move(note));
  } else {
    note();
  }
}

Result<void> SweepWriteGroup::check_cancelled() {
  auto cancelled = check_sweep_cancelled();
  if (!cancelled) TRY(commit());
  return cancelled;
}

Result<void> SweepWriteGroup::commit_if_due() {
  return unit_ && monotonic_time_ms() - opened_ms_ >= GROUP_OPEN_MS ? commit() : Result<void>();
}

}  // namespace zarvick
