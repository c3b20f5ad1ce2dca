#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error_code.h"
#include "checks.h"
#include "sql/connection.h"
#include "store/read_pool.h"
#include "store/schema/currency.h"

namespace zarvick::binding {

/// The file that the `dbPath` option names, else the default store's path, resolved once for every use.
CodedResult<std::string> database_path(const std::optional<std::string>& db_path);

/// DATABASE_OPEN_FAILED, "could not open {path}: {reason}".
CodedError database_open_failed_js_error(std::string_view path, std::string_view reason);

/// Opens the store read-write, creating or migrating it as needed.
CodedResult<sql::Connection> open_for_writing(std::string_view path);

/// A connection for one read: a read-only one on loan from the store's pool, or one of its own that migrated the store.
class ReadConnection {
 public:
  explicit ReadConnection(PooledReadConnection pooled) : connection_(std::move(pooled)) {}
  explicit ReadConnection(sql::Connection own) : connection_(std::move(own)) {}

  sql::Connection& operator*() {
    if (auto* pooled = std::get_if<PooledReadConnection>(&connection_)) return **pooled;
    return std::get<sql::Connection>(connection_);
  }

 private:
  std::variant<PooledReadConnection, sql::Connection> connection_;
};

/// Absent when there is no file, or no schema in it yet, and then nothing is created. A store that passes `profile` is
/// read through a pooled read-only connection, so that reading takes no write lock and a connection's prepared
/// statements and schema check serve many calls; any other that is still there is opened for writing, which migrates
/// it.
CodedResult<std::optional<ReadConnection>> open_for_reading(std::string_view path, ReaderProfile profile);

/// Answers `query(store)`, whose failure is DATABASE_QUERY_FAILED, or `without_store` when there is no store.
template <class Query, class T = typename std::invoke_result_t<Query, sql::Connection&>::value_type>
CodedResult<T> read_store(const std::optional<std::string>& db_path, ReaderProfile profile, Query query,
                          T without_store = {}) {
  auto store = TRY(open_for_reading(TRY(database_path(db_path)), profile));
  if (!store) return without_store;
  return with_code<T>(NativeErrorCode::DatabaseQueryFailed, query(**store));
}

}  // namespace zarvick::binding
