/*
 * Opens another program's SQLite database for reading at one fixed state: the path is checked
 * against the source's roots before anything is opened, then a transaction is begun and a first
 * read makes it take its snapshot.
 */
#include "transcript/provider_snapshot.h"

#include "base/text.h"
#include "sql/foreign.h"
#include "transcript/locator.h"

namespace zarvick {
namespace {

constexpr int BUSY_TIMEOUT_MS = 2000;

/// A deferred transaction takes its snapshot with its first read.
Result<int64_t> pin_read_snapshot(sql::Connection& connection) {
  return connection.one<int64_t>("SELECT count(*) FROM sqlite_schema");
}

}  // namespace

Result<sql::Connection> open_provider_read_snapshot(const SourceDescriptor& source, std::string_view database,
                                                    const ProviderRoots& roots) {
  TRY(ensure_locator_in_provider_root(source, database, roots));
  const auto in_context = [&](auto result) {
    return with_context(std::move(result), "read provider SQLite snapshot {}", utf8_lossy(database));
  };
  auto connection = TRY(in_context(sql::open_foreign_database(database, {.busy_milliseconds = BUSY_TIMEOUT_MS})));
  TRY(in_context(connection.execute_script("BEGIN DEFERRED")));
  // Without this read, a write that lands between BEGIN and the caller's first query would show in
  // that query.
  TRY(in_context(pin_read_snapshot(connection)));
  return connection;
}

}  // namespace zarvick
