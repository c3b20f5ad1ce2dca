#include "sql/foreign.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/file.h"
#include "base/text.h"
#include "base/time.h"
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

/// A database read without locks, as it stood when the connection was opened.
struct Unlocked {
  std::string file;
  FileStat status;
};

constexpr const char* UNLOCKED = "zarvick.unlocked";

/// File systems keep times in ticks, so a write within a tick of the last one may leave the times as they were.
/// Times in whole seconds come from one that keeps them in seconds, or two.
int64_t tick_ns(const FileStat& status) {
  constexpr int64_t SECOND_NS = 1'000'000'000;
  const bool whole_seconds = status.mtime_ns % SECOND_NS == 0 && status.ctime_ns % SECOND_NS == 0;
  return whole_seconds ? 2 * SECOND_NS : 20'000'000;
}

/// The file's status, taken a tick after its last write, so that any later write shows in its times. A file whose
/// times stay ahead of the clock is taken as it is at the last look.
Result<FileStat> settled_status(const std::string& file) {
  constexpr int LOOKS = 3;
  FileStat status = TRY(stat_path(file));
  for (int look = 1; look < LOOKS; ++look) {
    const int64_t tick = tick_ns(status);
    const int64_t wait = std::max(status.mtime_ns, status.ctime_ns) + tick - current_time_ns();
    if (wait <= 0) break;
    sleep_microseconds(std::min(wait, tick) / 1000 + 1);
    status = TRY(stat_path(file));
  }
  return status;
}

void mark_unlocked(Connection& connection, std::string file, const FileStat& status) {
  sqlite3_set_clientdata(connection.handle(), UNLOCKED, new Unlocked{std::move(file), status},
                         [](void* unlocked) { delete static_cast<Unlocked*>(unlocked); });
}

Result<bool> holds_bytes(const std::string& path) {
  const auto status = stat_path(path);
  if (!status && status.error().is(ErrorKind::NotFound)) return false;
  return TRY(status).size > 0;
}

}  // namespace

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

std::string sidecar_base(std::string_view database) {
  const auto status = lstat_path(database);
  if (!status || status->type != FileType::Symlink) return std::string(database);
  return canonical_path(database).value_or(std::string(database));
}

std::string write_ahead_log_path(std::string_view database) { return sidecar_base(database) + "-wal"; }

Result<bool> has_writer_sidecar(std::string_view database) {
  const std::string base = sidecar_base(database);
  return TRY(holds_bytes(base + "-wal")) || path_exists(base + "-journal");
}

Result<Connection> open_foreign_database(std::string_view path, ForeignBounds bounds) {
  if (path.find('\0') != std::string_view::npos) return fail("nul byte found in a database path");
  TRY(refuse_special_files(path));
  // Only a reader of a database in WAL mode makes files beside it; it would make its "-wal" and its "-shm".
  std::optional<Unlocked> unlocked;
  if (has_write_ahead_log_header(path)) {
    std::string file = sidecar_base(path);
    // Taken before the sidecars are looked for, so that a writer that comes and goes after it changes it.
    const FileStat status = TRY(settled_status(file));
    if (!TRY(has_writer_sidecar(file))) unlocked = Unlocked{std::move(file), status};
  }
  auto connection =
      TRY(Connection::open(file_uri(path, unlocked.has_value()), {.access = Access::ReadOnly, .uri = true}));
  TRY(connection.set_busy_timeout(bounds.busy_milliseconds));
  TRY(install_guard(connection, bounds));
  if (unlocked) mark_unlocked(connection, std::move(unlocked->file), unlocked->status);
  return connection;
}

Result<void> confirm_unchanged(const Connection& connection) {
  const auto* unlocked = static_cast<const Unlocked*>(sqlite3_get_clientdata(connection.handle(), UNLOCKED));
  if (!unlocked) return {};
  const auto status = stat_path(unlocked->file);
  if (status && *status == unlocked->status) return {};
  return fail(Error(fmt::format("{} was written while it was read without locks; what was read is not kept",
                                utf8_lossy(unlocked->file)),
                    ErrorKind::Overwritten));
}

}  // namespace zarvick::sql
