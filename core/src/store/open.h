#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// Finding and opening the store. Every connection enforces foreign keys, reads a "file:" path as a URI and waits for
// a busy store with `sql::install_store_busy_handler`.

namespace zarvick {

/// `ZARVICK_DB`, else zarvick/zarvick.db under `XDG_DATA_HOME`, else under .local/share in the home directory.
/// A variable counts as set even when it is empty.
std::string default_database_path();

/// The file that a store's path names. SQLite reads a path that begins "file:" as a URI, while the check that a store
/// exists, the sync lock and the sync state need the file itself: so such a path is resolved once, before any of them
/// sees it, and SQLite is then given the file too. A URI with parameters, or of another host, names more than a file
/// and is refused. Any other path is taken as it is: the empty path and ":memory:" are SQLite's private temporary and
/// in-memory databases to a connection, and name no file that a read finds.
Result<std::string> resolve_store_path(std::string_view path);

/// A read-write connection to a store whose schema is current: `open_store_connection`, then `ensure_store_schema`.
Result<sql::Connection> open_store(std::string_view path);

/// A read-write connection. Creates the file and its directory when they are missing, but no schema.
Result<sql::Connection> open_store_connection(std::string_view path);

/// A read-write connection to the store that is at `path`, brought to the current schema, for a caller that must not
/// make one: absent when no file is there, or when the file holds no schema (a store whose first sync has not yet
/// committed it, or an emptied file). Creates no file, and writes only to migrate an older store.
Result<std::optional<sql::Connection>> open_existing_store(std::string_view path);

/// Closes a read-write connection. When another file has taken the place of its file at the path meanwhile, or none is
/// there, it first copies the log into its file and empties it, so that the file at the path reads none of it; and
/// fails when it cannot, leaving the frames in the log. Any other closing of such a connection does the same, unless
/// another writer of this process stays open on that file, and tells no one (`close_store_writer`).
Result<void> close_store(sql::Connection store);

/// Whether the database holds any table, index or other object yet.
Result<bool> store_holds_schema(sql::Connection& store);

/// A read-only connection to a database that exists; creates nothing. Errors begin "opening {path} read-only".
Result<sql::Connection> open_store_read_only(std::string_view path);

/// Brings a new or older store to the current schema in one transaction, and tells the migration listener when the
/// store was not new. A current store is only read. Of several connections that race, exactly one migrates.
Result<void> ensure_store_schema(sql::Connection& store);

/// Lets the query planner refresh its statistics, at a bounded cost.
Result<void> optimize_store(sql::Connection& store);

}  // namespace zarvick
