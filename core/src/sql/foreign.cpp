#include "sql/foreign.h"

#include <sqlite3.h>

#include <set>

#include "base/file.h"
#include "base/text.h"
#include "sql/file_header.h"
#include "sql/step_clock.h"

namespace zarvick::sql {
namespace {

/// Checked every this many virtual machine instructions.
constexpr int PROGRESS_PERIOD = 10'000;

struct Guard {
  std::set<std::string, std::less<>> views;
  int64_t step_milliseconds;
};

/// A URI that SQLite reads as the path itself, whatever bytes it holds.
std::string file_uri(std::string_view path, bool immutable) {
  std::string uri = "file:";
  for (const unsigned char byte : path) {
    if (byte == '%' || byte == '?' || byte == '#' || byte < 0x20 || byte >= 0x7f) {
      uri += fmt::format("%{:02X}", byte);
    } else {
      uri += static_cast<char>(byte);
    }
  }
  return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

int refuse_views(void* context, int action, const char* table, const char*, const char* database, const char*) {
  const auto& guard = *static_cast<const Guard*>(context);
  const bool reads_view = action == SQLITE_READ && table && database && std::string_view(database) == "main" &&
                          guard.views.contains(std::string_view(table));
  return reads_view ? SQLITE_DENY : SQLITE_OK;
}

int interrupt_long_steps(void* context) {
  return milliseconds_since_step_start() > static_cast<const Guard*>(context)->step_milliseconds;
}

Result<void> install_guard(Connection& connection, const ForeignBounds& bounds) {
  auto guard = std::make_shared<Guard>();
  guard->step_milliseconds = bounds.step_milliseconds;
  sqlite3_progress_handler(connection.handle(), PROGRESS_PERIOD, interrupt_long_steps, guard.get());
  for (auto& view : TRY(connection.all<std::string>("SELECT name FROM sqlite_schema WHERE type = 'view'"))) {
    guard->views.insert(std::move(view));
  }
  sqlite3_set_authorizer(connection.handle(), refuse_views, guard.get());
  connection.keep_alive(std::move(guard));
  return {};
}

Result<bool> holds_bytes(const std::string& path) {
  const auto status = stat_path(path);
  if (!status && status.error().is(ErrorKind::NotFound)) return false;
  return TRY(status).size > 0;
}

}  // namespace

Result<bool> has_writer_sidecar(std::string_view database) {
  return TRY(holds_bytes(fmt::format("{}-wal", database))) || path_exists(fmt::format("{}-journal", database));
}

Result<Connection> open_foreign_database(std::string_view path, ForeignBounds bounds) {
  if (path.find('\0') != std::string_view::npos) return fail("nul byte found in a database path");
  TRY(refuse_special_files(path));
  // Only a reader of a database in WAL mode makes files beside it; it would make its "-wal" and its "-shm".
  const bool immutable = has_write_ahead_log_header(path) && !TRY(has_writer_sidecar(path));
  auto connection = TRY(Connection::open(file_uri(path, immutable), {.access = Access::ReadOnly, .uri = true}));
  TRY(connection.set_busy_timeout(bounds.busy_milliseconds));
  TRY(install_guard(connection, bounds));
  return connection;
}

}  // namespace zarvick::sql
