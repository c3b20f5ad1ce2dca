#include "store/open.h"

#include <algorithm>
#include <optional>

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/percent.h"
#include "base/text.h"
#include "base/time.h"
#include "sql/busy.h"
#include "sql/transaction.h"
#include "store/earlier_log.h"
#include "store/file_claims.h"
#include "store/migration_listener.h"
#include "store/read_pool.h"
#include "store/schema/apply.h"
#include "store/schema/currency.h"
#include "store/writer_close.h"

namespace zarvick {
namespace {

// The statements that a sweep keeps prepared, with their triggers, fill SQLite's default 120 KB of small slots for
// good, so that nearly every allocation of a running statement (records, cursors, values) went to malloc: 9.5 million
// of them in a first sync of the bench's smallest home; 3 MiB of slots already served them all.
constexpr sql::OpenOptions READ_WRITE{
    .access = sql::Access::Create, .uri = true, .cached_statements = 128, .lookaside_bytes = 4 * 1024 * 1024};
constexpr sql::OpenOptions READ_WRITE_EXISTING{
    .access = sql::Access::ReadWrite, .uri = true, .cached_statements = 128, .lookaside_bytes = 4 * 1024 * 1024};
constexpr sql::OpenOptions READ_ONLY{.access = sql::Access::ReadOnly, .uri = true, .cached_statements = 16};

constexpr int JOURNAL_MODE_ATTEMPTS = 21;
constexpr int64_t JOURNAL_MODE_PAUSE_MICROSECONDS = 10'000;

/// The file that the connection holds, while the path still names it. The path's status is that of the connection's
/// file only if the path still names that file afterwards: two replacements in between could otherwise have put a new
/// file under the old one's inode number.
Result<StoreFileIdentity> file_still_at_path(sql::Connection& store) {
  const std::string_view name = store.file_path();
  const auto file = stat_path(name);
  if (!file || store.file_has_moved()) return fail(store_went_away(name));
  return StoreFileIdentity{.device = file->device, .inode = file->inode};
}

/// The file that a connection claimed, and whether other connections of this process held it then.
struct Claimed {
  StoreFileIdentity file;
  bool joined = false;
};

/// Before the connection reads anything, and so maps the shared memory of the file it holds. Answers the file, unless
/// the store is temporary.
Result<std::optional<Claimed>> claim_file(sql::Connection& store, bool writer) {
  const std::string_view name = store.file_path();
  if (name.empty()) return std::nullopt;
  const StoreFileIdentity identity = TRY(file_still_at_path(store));
  // Idle connections that read by the index of another log go first, so that the first of those left reads anew.
  if (claimed_here(name)) close_idle_read_connections_reading_another_log();
  const bool joined = claimed_here(name);
  if (!joined) TRY(await_judgement_elsewhere(name));
  auto claim = TRY(claim_store_file(name, identity, close_replaced_idle_read_connections, refuse_earlier_log, writer));
  if (writer) {
    store.before_close([claim](sql::Connection& closing, sql::Connection::Heard heard) {
      return close_store_writer(closing, claim, heard);
    });
  }
  store.keep_alive(std::move(claim));
  return Claimed{.file = identity, .joined = joined};
}

/// Before a writer can put a frame in the log. A file that is no database fails the read first, and is left as it was
/// found, with nothing beside it.
Result<void> note_file_of_log(sql::Connection& store, StoreFileIdentity file) {
  TRY(store.execute_script("PRAGMA schema_version"));
  return note_log_owner(store.file_path(), file);
}

/// A file that was no store in write-ahead-log mode has a log only once the mode is set and the file read again.
Result<void> note_log_after_switch(sql::Connection& store) {
  if (store.file_path().empty()) return {};
  return note_file_of_log(store, TRY(file_still_at_path(store)));
}

Result<sql::Connection> connect(std::string_view path, sql::OpenOptions options) {
  auto store = TRY(sql::Connection::open(path, options));
  const bool writer = options.access != sql::Access::ReadOnly;
  const auto claimed = TRY(claim_file(store, writer));
  TRY(sql::install_store_busy_handler(store));
  TRY(store.execute_script("PRAGMA foreign_keys = ON"));
  if (claimed && claimed->joined) TRY(refuse_index_held_here(store));
  if (writer && claimed) TRY(note_file_of_log(store, claimed->file));
  return store;
}

// Without them, the rows that a REPLACE removes would fire no delete trigger.
Result<void> enable_recursive_triggers(sql::Connection& store) {
  return store.execute_script("PRAGMA recursive_triggers = ON");
}

// SQLite does not always consult the busy handler for this change, since two connections making it could deadlock;
// when it does, a wait has already lasted as long as any may. Leaving a rollback journal takes the file for itself,
// which an idle read connection of this very process would refuse it.
Result<void> enable_write_ahead_log(sql::Connection& store) {
  close_idle_read_connections(store.file_path());
  const int64_t started_ms = monotonic_time_ms();
  const int64_t limit_ms = sql::busy_wait_limit_microseconds() / 1000;
  for (int attempt = 1;; ++attempt) {
    auto result = store.execute_script("PRAGMA journal_mode = WAL");
    if (result || !result.error().is(ErrorKind::Busy) || attempt == JOURNAL_MODE_ATTEMPTS ||
        monotonic_time_ms() - started_ms >= limit_ms) {
      return result;
    }
    sleep_microseconds(JOURNAL_MODE_PAUSE_MICROSECONDS);
  }
}

// Owns the transaction, so that it has ended one way or the other by the time the listener hears the outcome.
Result<void> migrate(sql::Connection& store, sql::Transaction transaction) {
  TRY(apply_store_schema(store));
  return transaction.commit();
}

constexpr std::string_view URI_SCHEME = "file:";

/// The path part of a "file:" URI, as SQLite reads it on this system: after an empty or "localhost" authority, and
/// before the query and the fragment.
Result<std::string> uri_file_path(std::string_view uri) {
  std::string_view rest = uri.substr(URI_SCHEME.size());
  if (rest.starts_with("//")) {
    const size_t end = std::min(rest.find('/', 2), rest.size());
    const std::string_view authority = rest.substr(2, end - 2);
    if (!authority.empty() && authority != "localhost") return fail("the URI {} names another host", uri);
    rest.remove_prefix(end);
  }
  const size_t query = std::min(rest.find('?'), rest.size());
  const size_t fragment = std::min(rest.find('#'), rest.size());
  if (query < fragment && query + 1 < fragment) return fail("the URI {} has parameters", uri);
  std::string path = percent_decode(rest.substr(0, std::min(query, fragment)));
  if (path.find('\0') != std::string::npos) return fail("the URI {} names a path with a NUL", uri);
  // SQLite would read it as a URI once more.
  if (path.starts_with(URI_SCHEME)) path.insert(0, "./");
  return path;
}

}  // namespace

Result<std::string> resolve_store_path(std::string_view path) {
  if (!path.starts_with(URI_SCHEME)) return std::string(path);
  return uri_file_path(path);
}

std::string default_database_path() {
  if (auto path = env_var("ZARVICK_DB")) return std::move(*path);
  if (const auto data_home = env_var("XDG_DATA_HOME")) return join_path(*data_home, "zarvick/zarvick.db");
  return join_path(home_directory(), ".local/share/zarvick/zarvick.db");
}

Result<sql::Connection> open_store(std::string_view path) {
  auto store = TRY(open_store_connection(path));
  TRY(ensure_store_schema(store));
  return store;
}

Result<sql::Connection> open_store_connection(std::string_view path) {
  if (const auto directory = parent_path(path)) TRY(create_directories(*directory));
  auto store = TRY(connect(path, READ_WRITE));
  TRY(enable_recursive_triggers(store));
  return store;
}

Result<std::optional<sql::Connection>> open_existing_store(std::string_view path) {
  auto store = TRY(unless_not_found(connect(path, READ_WRITE_EXISTING)));
  if (!store) return std::nullopt;
  TRY(enable_recursive_triggers(*store));
  if (!TRY(store_holds_schema(*store))) return std::nullopt;
  TRY(ensure_store_schema(*store));
  return store;
}

Result<void> close_store(sql::Connection store) { return store.close(); }

Result<bool> store_holds_schema(sql::Connection& store) { return store.has_row("SELECT 1 FROM sqlite_master"); }

Result<sql::Connection> open_store_read_only(std::string_view path) {
  return with_context(connect(path, READ_ONLY), "opening {} read-only", utf8_lossy(path));
}

namespace {

/// A file that VACUUM INTO wrote keeps the rollback journal, and such a file may be renamed over the path: its writer
/// sets write-ahead-log mode again, so that reads go on while a sync writes. Where a reader of another process holds
/// the file meanwhile, the mode stays for the writer after it to set.
Result<void> keep_write_ahead_log(sql::Connection& store) {
  if (store.file_path().empty()) return {};
  if (TRY(store.has_row("SELECT 1 FROM pragma_journal_mode WHERE journal_mode = 'wal'"))) return {};
  // A new store takes the mode as it is migrated.
  if (!TRY(store_holds_schema(store))) return {};
  auto switched = enable_write_ahead_log(store);
  if (!switched) return switched.error().is(ErrorKind::Busy) ? Result<void>{} : switched;
  return note_log_after_switch(store);
}

}  // namespace

Result<void> ensure_store_schema(sql::Connection& store) {
  TRY(enable_recursive_triggers(store));
  TRY(keep_write_ahead_log(store));
  if (!TRY(store_needs_migration(store))) return {};

  TRY(enable_write_ahead_log(store));
  TRY(note_log_after_switch(store));
  auto transaction = TRY(sql::Transaction::immediate(store));
  // Someone else may have migrated the store while we waited for the lock.
  if (!TRY(store_needs_migration(store))) return transaction.commit();

  const bool existing = TRY(store_holds_schema(store));
  if (existing) notify_store_migration(store, StoreMigrationPhase::Started);
  auto result = migrate(store, std::move(transaction));
  if (existing) notify_store_migration(store, result ? StoreMigrationPhase::Finished : StoreMigrationPhase::Failed);
  return result;
}

Result<void> optimize_store(sql::Connection& store) {
  return store.execute_script("PRAGMA analysis_limit = 400; PRAGMA optimize;");
}

}  // namespace zarvick
