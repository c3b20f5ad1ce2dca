#include "sql/connection.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <list>
#include <unordered_map>

#include "base/file.h"
#include "base/text.h"
#include "sql/file_system.h"
#include "sql/log_index.h"
#include "sql/step_clock.h"

namespace zarvick::sql {
namespace {

int open_flags(const OpenOptions& options) {
  const int access = options.access == Access::ReadOnly    ? SQLITE_OPEN_READONLY
                     : options.access == Access::ReadWrite ? SQLITE_OPEN_READWRITE
                                                           : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  return access | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | (options.uri ? SQLITE_OPEN_URI : 0);
}

}  // namespace

/// Hashes a statement's text from its length and 16 words spread over it: the writers' texts run to kilobytes, and a
/// hash of every byte cost more than the lookup it served. Texts that share these words only share a bucket.
struct SampledTextHash {
  static constexpr size_t WORDS = 16;
  static constexpr size_t WORD = sizeof(uint64_t);

  size_t operator()(std::string_view text) const {
    if (text.size() <= WORDS * WORD) return std::hash<std::string_view>()(text);
    std::array<char, (WORDS + 1) * WORD> sample{};
    const size_t size = text.size();
    std::memcpy(sample.data(), &size, WORD);
    const size_t step = (size - WORD) / (WORDS - 1);
    for (size_t word = 0; word < WORDS; ++word) {
      std::memcpy(sample.data() + (word + 1) * WORD, text.data() + word * step, WORD);
    }
    return std::hash<std::string_view>()({sample.data(), sample.size()});
  }
};

/// Prepared statements by their text, the most recently used first.
class StatementCache {
 public:
  struct Entry {
    std::string sql;
    sqlite3_stmt* handle;
    bool in_use = false;
  };

  explicit StatementCache(size_t capacity) : capacity_(capacity) {}

  Entry* find(std::string_view sql) {
    const auto found = by_text_.find(sql);
    if (found == by_text_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &entries_.front();
  }

  Entry& add(std::string_view sql, sqlite3_stmt* handle) {
    if (!entries_.empty() && entries_.size() >= capacity_ && !entries_.back().in_use) drop_oldest();
    entries_.push_front({std::string(sql), handle});
    by_text_.emplace(entries_.front().sql, entries_.begin());
    return entries_.front();
  }

  void clear() {
    while (!entries_.empty()) drop_oldest();
  }

 private:
  void drop_oldest() {
    sqlite3_finalize(entries_.back().handle);
    by_text_.erase(entries_.back().sql);
    entries_.pop_back();
  }

  size_t capacity_;
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator, SampledTextHash> by_text_;
};

struct Connection::State {
  explicit State(size_t cached_statements) : cache(cached_statements) {}

  ~State();

  sqlite3* handle = nullptr;
  std::vector<std::shared_ptr<const void>> attachments;
  std::function<Result<void>(Connection&, Connection::Heard)> before_close;
  StatementCache cache;
  /// Read while this connection held the write lock, which no other connection can commit through: good until the
  /// transaction ends.
  std::optional<int64_t> data_version_while_writing;
  std::optional<Error> malformed;
};

namespace {

/// Under which SQLite keeps the connection's state for the errors of its statements.
constexpr const char* STATE_KEY = "zarvick.connection";

}  // namespace

Connection::State::~State() {
  cache.clear();
  // A statement that outlives the connection must find no state to note its errors in.
  if (handle) sqlite3_set_clientdata(handle, STATE_KEY, nullptr, nullptr);
  // The last connection to a file copies its log in as it closes, by the index in the shared memory, and then removes
  // the log at the path, which may be another than the one that the index counts.
  if (handle && (!holds_indexed_log(handle) || reads_another_log(handle).value_or(true))) {
    sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  sqlite3_close_v2(handle);
}

Error last_sqlite_error(sqlite3* handle) {
  const int code = sqlite3_extended_errcode(handle);
  auto error = Error::from_sqlite(code, sqlite3_errmsg(handle));
  // Only a read of the log can come up short: the pager reads past the end of the store's file as zeros.
  if (code == SQLITE_IOERR_SHORT_READ) clear_index_past_log(handle);
  auto* state = static_cast<Connection::State*>(sqlite3_get_clientdata(handle, STATE_KEY));
  if (state && !state->malformed && finds_malformed(error)) state->malformed = error;
  return error;
}

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    (void)close(Heard::No);
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() { (void)close(Heard::No); }

Result<void> Connection::close(Heard heard) {
  if (!state_) return {};
  Result<void> outcome;
  if (auto hook = std::exchange(state_->before_close, nullptr)) outcome = hook(*this, heard);
  // Unless the hook moved the connection away.
  state_.reset();
  return outcome;
}

Result<void> refuse_special_files(std::string_view database) {
  for (const std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string path = fmt::format("{}{}", database, suffix);
    const auto status = stat_path(path);
    if (status && status->type == FileType::Other) return fail("{} is not a regular file", utf8_lossy(path));
  }
  return {};
}

Result<Connection> Connection::open(std::string_view path, OpenOptions options) {
  if (const size_t nul = path.find('\0'); nul != std::string_view::npos) {
    return fail("nul byte found in provided data at position: {}", nul);
  }
  TRY(refuse_special_files(path));
  install_file_system();
  Connection connection(std::make_unique<State>(options.cached_statements));
  if (sqlite3_open_v2(std::string(path).c_str(), &connection.state_->handle, open_flags(options), nullptr)) {
    // Only the caller that wants a database written but not made asks to tell a missing one from a failure.
    if (options.access == Access::ReadWrite && sqlite3_system_errno(connection.handle()) == ENOENT) {
      return fail(Error(sqlite3_errmsg(connection.handle()), ErrorKind::NotFound));
    }
    return fail(connection.last_error());
  }
  if (options.lookaside_bytes) {
    constexpr int SLOT_BYTES = 1200;
    const int slots = *options.lookaside_bytes / SLOT_BYTES;
    if (sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_LOOKASIDE, nullptr, SLOT_BYTES, slots)) {
      return fail(connection.last_error());
    }
  }
  sqlite3_set_clientdata(connection.handle(), STATE_KEY, connection.state_.get(), nullptr);
  // Otherwise SQLite prepares a statement anew at every run whenever an argument could select a partial index.
  sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  // The commit hook lets the commit go on.
  sqlite3_commit_hook(
      connection.handle(),
      [](void* state) {
        static_cast<State*>(state)->data_version_while_writing.reset();
        return 0;
      },
      connection.state_.get());
  sqlite3_rollback_hook(
      connection.handle(), [](void* state) { static_cast<State*>(state)->data_version_while_writing.reset(); },
      connection.state_.get());
  return connection;
}

void Connection::keep_alive(std::shared_ptr<const void> attachment) {
  state_->attachments.push_back(std::move(attachment));
}

void Connection::before_close(std::function<Result<void>(Connection&, Heard)> hook) {
  state_->before_close = std::move(hook);
}

Result<void> Connection::execute_script(std::string_view script) {
  note_step_start();
  if (sqlite3_exec(handle(), std::string(script).c_str(), nullptr, nullptr, nullptr)) return fail(last_error());
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  StatementCache::Entry* entry = state_->cache.find(sql);
  if (!entry || entry->in_use) {
    sqlite3_stmt* prepared = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(handle(), sql.data(), static_cast<int>(sql.size()), &prepared, &rest)) {
      return fail(last_error());
    }
    Statement statement(prepared, nullptr);
    if (!prepared || !is_blank({rest, sql.data() + sql.size()})) return fail("expected one statement: {}", sql);
    // A statement that is running already, further up the stack, gets a twin of its own.
    if (entry) return statement;
    entry = &state_->cache.add(sql, std::exchange(statement.handle_, nullptr));
  }
  entry->in_use = true;
  return Statement(entry->handle, &entry->in_use);
}

Result<Statement> Connection::start(std::string_view sql, std::span<const ValueView> arguments, bool copy) {
  Statement statement = TRY(prepare(sql));
  TRY(statement.bind(arguments, copy));
  return statement;
}

Result<void> Connection::run(std::string_view sql, std::span<const ValueView> arguments) {
  return TRY(start(sql, arguments, false)).finish();
}

Result<void> Connection::finish_if_writing(Statement& rows) {
  return sqlite3_stmt_readonly(rows.handle_) ? Result<void>() : rows.finish();
}

std::vector<ValueView> Connection::views(const Arguments& arguments) {
  std::vector<ValueView> list;
  list.reserve(arguments.size());
  for (const Value& argument : arguments) list.push_back(argument.view());
  return list;
}

uint64_t Connection::changes() const { return static_cast<uint64_t>(sqlite3_changes64(handle())); }

uint64_t Connection::total_changes() const { return static_cast<uint64_t>(sqlite3_total_changes64(handle())); }

/// The sweeps ask before every file they decide on, mostly inside the write transaction of the files before it.
Result<ContentVersion> Connection::content_version() {
  if (sqlite3_txn_state(handle(), "main") != SQLITE_TXN_WRITE) {
    return ContentVersion{TRY(one<int64_t>("PRAGMA data_version")), total_changes()};
  }
  auto& cached = state_->data_version_while_writing;
  if (!cached) cached = TRY(one<int64_t>("PRAGMA data_version"));
  return ContentVersion{*cached, total_changes()};
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }

bool Connection::in_transaction() const { return !sqlite3_get_autocommit(handle()); }

std::string_view Connection::file_path() const {
  const char* path = sqlite3_db_filename(handle(), "main");
  return path ? path : "";
}

bool Connection::file_has_moved() const {
  int moved = 0;
  return sqlite3_file_control(handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(handle(), milliseconds)) return fail(last_error());
  return {};
}

sqlite3* Connection::handle() const { return state_->handle; }

Error Connection::last_error() const { return last_sqlite_error(handle()); }

const Error* Connection::found_malformed() const { return state_->malformed ? &*state_->malformed : nullptr; }

Result<void> Connection::refuse_if_malformed() const {
  if (state_->malformed) return fail(*state_->malformed);
  return {};
}

bool finds_no_room(const Error& error) {
  const int code = error.sqlite_code();
  const int number = error.os_error();
  const bool refused = code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_TRUNCATE || code == SQLITE_IOERR_FSYNC;
  return (code & 0xff) == SQLITE_FULL || refused || number == ENOSPC || number == EDQUOT || number == EFBIG;
}

bool finds_malformed(const Error& error) {
  const int primary = error.sqlite_code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Error Connection::no_rows_error() { return Error("Query returned no rows", ErrorKind::NoRows); }

}  // namespace zarvick::sql
