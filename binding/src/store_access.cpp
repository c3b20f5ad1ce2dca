#include "store_access.h"

#include <utility>

#include "base/file.h"
#include "base/text.h"
#include "store/open.h"
#include "store/read_pool.h"

namespace zarvick::binding {

CodedResult<std::string> database_path(const std::optional<std::string>& db_path) {
  const std::string path = db_path ? *db_path : default_database_path();
  auto resolved = resolve_store_path(path);
  if (!resolved) return invalid_argument("dbPath {} is no store path: {}", utf8_lossy(path), resolved.error().text());
  return std::move(*resolved);
}

CodedError database_open_failed_js_error(std::string_view path, std::string_view reason) {
  return {NativeErrorCode::DatabaseOpenFailed, fmt::format("could not open {}: {}", path, reason)};
}

CodedResult<sql::Connection> open_for_writing(std::string_view path) {
  auto store = open_store(path);
  if (!store) return fail(database_open_failed_js_error(path, store.error().text()));
  return std::move(*store);
}

namespace {

/// A store deleted or replaced as it is opened fails in ways of its own (a connection on a deleted file cannot make its
/// log), which the path does not always show: a new file may take the old one's inode number. So a failure starts the
/// read again on what the path holds now, unless it already waited as long as a busy store is waited for.
constexpr int READ_OPEN_ATTEMPTS = 3;

/// A wait for a busy store, or for this process's calls on a file that another has since taken the place of, has lasted
/// as long as any may: it is not begun again on another connection.
bool waited_in_vain(const Error& error) { return error.is(ErrorKind::Busy); }

Result<std::optional<ReadConnection>> open_present_store(std::string_view path, ReaderProfile profile) {
  // The pooled connection is gone before another opens: one on a new file at the path would wait for it.
  if (auto store = shared_read_pool(path)->open_read_connection(); !store) {
    if (waited_in_vain(store.error())) return fail(std::move(store.error()));
  } else {
    const auto current = store->ensure_reader_schema_checked(profile, SchemaRecheck::OnAnyCommit);
    if (!current && waited_in_vain(current.error())) return fail(current.error());
    if (current.value_or(false)) return ReadConnection(std::move(*store));
    // A store whose first sync has not yet committed its schema holds nothing to read, and waits for no one.
    if (current && !store_holds_schema(**store).value_or(true)) return std::nullopt;
  }
  // Only a store that is there is migrated: one deleted meanwhile is not made again.
  auto own = TRY(open_existing_store(path));
  if (!own) return std::nullopt;
  return ReadConnection(std::move(*own));
}

}  // namespace

CodedResult<std::optional<ReadConnection>> open_for_reading(std::string_view path, ReaderProfile profile) {
  for (int attempt = 1;; ++attempt) {
    if (!path_exists(path)) return std::nullopt;
    auto store = open_present_store(path, profile);
    if (store) return std::move(*store);
    if (waited_in_vain(store.error()) || attempt == READ_OPEN_ATTEMPTS) {
      return fail(database_open_failed_js_error(path, store.error().text()));
    }
  }
}

}  // namespace zarvick::binding
