#include "transcript/provider_snapshot.h"

#include "base/text.h"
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
  auto connection = TRY(with_context(sql::Connection::open(database, {.access = sql::Access::ReadOnly}),
                                     "open provider SQLite snapshot {}", utf8_lossy(database)));
  TRY(connection.set_busy_timeout(BUSY_TIMEOUT_MS));
  TRY(connection.execute_script("BEGIN DEFERRED"));
  TRY(pin_read_snapshot(connection));
  return connection;
}

}  // namespace zarvick
