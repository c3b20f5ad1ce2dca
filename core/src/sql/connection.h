#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/statement.h"
#include "sql/value.h"

struct sqlite3;

namespace zarvick::sql {

/// `ReadWrite` opens only a database that is there, and fails `ErrorKind::NotFound` when there is none.
enum class Access { ReadOnly, ReadWrite, Create };

/// Moves with the commits of other connections and with every write of this one.
struct ContentVersion {
  int64_t data_version;
  uint64_t total_changes;

  bool operator==(const ContentVersion&) const = default;
};

struct OpenOptions {
  Access access = Access::ReadOnly;
  /// Read a name that begins with "file:" as a URI.
  bool uri = false;
  size_t cached_statements = 16;
  /// Bytes of SQLite's per-connection allocator for small objects, in slots of 1,200 bytes (and smaller ones); absent,
  /// SQLite's default of 120 KB.
  std::optional<int> lookaside_bytes;
};

/// SQLite opens a database read-only, and a journal that it finds beside it, with a call that would wait for ever on a
/// FIFO. It fails any other opening of a database that is no regular file with an I/O error that names none, and it
/// deletes whatever stands at the journal's path beside a database of no pages. It opens the log and the wal-index
/// ("-wal" and "-shm") as a database in write-ahead-log mode is first read, the wal-index through the shared memory,
/// not by the file system's open, and fails that read with an error that names neither where either is no regular
/// file. So this fails, naming it, where the database, its journal, its log or its wal-index is a FIFO, a socket or a
/// device.
Result<void> refuse_special_files(std::string_view database);

/// Whether the error tells of a write that found no room: SQLite's "database or disk is full", ENOSPC or EDQUOT from
/// the system, or a write that the system refused otherwise, as at the limit of a file's size (EFBIG).
bool finds_no_room(const Error& error);

/// SQLite's error for the last call on a connection's handle, which the connection notes when it says that the
/// database is malformed. For this layer's statements; everything else asks `Connection::last_error`.
Error last_sqlite_error(sqlite3* handle);

/// Whether the error is SQLite's word that a database is malformed, or is no database at all.
bool finds_malformed(const Error& error);

/// A connection to a SQLite database, used by one thread at a time. Statements are prepared once and cached by their
/// text. They take their arguments by position (see `ValueView`), or as one `Arguments` list, and their rows are read
/// as `Statement::read` describes. Errors carry SQLite's message and code.
class Connection {
 public:
  /// Fails by `refuse_special_files` before SQLite opens anything.
  static Result<Connection> open(std::string_view path, OpenOptions options = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  /// Runs any number of statements without arguments, uncached, and ignores their rows.
  Result<void> execute_script(std::string_view script);

  /// Runs one statement to its end.
  template <class... Args>
  Result<void> execute(std::string_view sql, const Args&... args) {
    return run(sql, views(args...));
  }

  /// As `execute`; answers the rows that the statement itself inserted, updated or deleted.
  template <class... Args>
  Result<uint64_t> change(std::string_view sql, const Args&... args) {
    TRY(run(sql, views(args...)));
    return changes();
  }

  /// The first row, if there is one. A statement that writes is run to its end.
  template <class T, class... Args>
  Result<std::optional<T>> find(std::string_view sql, const Args&... args) {
    auto rows = TRY(start(sql, views(args...), false));
    if (!TRY(rows.next())) return std::optional<T>();
    std::optional<T> row(std::in_place, TRY(rows.template read<T>()));
    TRY(finish_if_writing(rows));
    return row;
  }

  /// The first row; `ErrorKind::NoRows` when there is none.
  template <class T, class... Args>
  Result<T> one(std::string_view sql, const Args&... args) {
    auto row = TRY(find<T>(sql, args...));
    if (!row) return fail(no_rows_error());
    return std::move(*row);
  }

  template <class T, class... Args>
  Result<std::vector<T>> all(std::string_view sql, const Args&... args) {
    auto rows = TRY(start(sql, views(args...), false));
    std::vector<T> list;
    while (TRY(rows.next())) list.push_back(TRY(rows.template read<T>()));
    return list;
  }

  /// Whether the query answers any row.
  template <class... Args>
  Result<bool> has_row(std::string_view sql, const Args&... args) {
    return TRY(start(sql, views(args...), false)).next();
  }

  /// Starts a query to step through; the arguments are copied.
  template <class... Args>
  Result<Statement> query(std::string_view sql, const Args&... args) {
    return start(sql, views(args...), true);
  }

  uint64_t changes() const;
  /// Since the connection was opened, those of triggers included.
  uint64_t total_changes() const;
  Result<ContentVersion> content_version();
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  /// The absolute path of the main database; empty for a temporary one.
  std::string_view file_path() const;
  /// Whether the main database's path no longer names the file that the connection holds open (SQLite compares the
  /// file that it opened with what the path names now).
  bool file_has_moved() const;

  /// The first error in which SQLite said that this connection's database is malformed, or is no database; null while
  /// it has said none. Whatever failed with it, and whoever passed that failure over, the database answered it.
  const Error* found_malformed() const;
  /// Fails with that error, if there is one.
  Result<void> refuse_if_malformed() const;

  /// Waits for locks with SQLite's own handler, in place of any other.
  Result<void> set_busy_timeout(int milliseconds);

  /// Keeps what a hook installed on the handle reads, for as long as the connection lives.
  void keep_alive(std::shared_ptr<const void> attachment);

  /// Whether the one who closes a connection learns how its hook fared.
  enum class Heard { Yes, No };

  /// Has the connection run `hook` on itself as it closes, before SQLite lets go of its file; empty, runs none. The
  /// hook must not throw. It may move the connection away, to be closed later.
  void before_close(std::function<Result<void>(Connection&, Heard)> hook);

  /// Runs the hook and closes the connection, which is then only destroyed or assigned to; answers the hook's failure.
  /// Destroying or assigning to an open connection closes it, and no one hears of the hook's failure.
  Result<void> close(Heard heard = Heard::Yes);

  /// For the calls that this class does not wrap; `last_error` reads what they left.
  sqlite3* handle() const;
  Error last_error() const;

  static Error no_rows_error();

 private:
  struct State;
  friend Error last_sqlite_error(sqlite3* handle);

  explicit Connection(std::unique_ptr<State> state);

  template <class... Args>
  static std::array<ValueView, sizeof...(Args)> views(const Args&... args) {
    return {view(args)...};
  }
  static std::vector<ValueView> views(const Arguments& arguments);
  static std::span<const ValueView> views(const std::vector<ValueView>& arguments) { return arguments; }
  static ValueView view(const Value& value) { return value.view(); }
  template <class T>
  static ValueView view(const T& value) {
    return ValueView(value);
  }

  Result<Statement> prepare(std::string_view sql);
  Result<Statement> start(std::string_view sql, std::span<const ValueView> arguments, bool copy);
  Result<void> run(std::string_view sql, std::span<const ValueView> arguments);
  static Result<void> finish_if_writing(Statement& rows);

  std::unique_ptr<State> state_;
};

}  // namespace zarvick::sql
