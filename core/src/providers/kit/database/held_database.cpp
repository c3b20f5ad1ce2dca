#include "providers/kit/database/held_database.h"

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "sql/fnv_function.h"
#include "sql/foreign.h"

namespace zarvick::kit {
namespace {

constexpr int OPEN_ATTEMPTS = 3;

Result<std::string> database_file_stamp(std::string_view path) {
  const FileStat status = TRY(stat_path(path));
  return fmt::format("{}:{}:{}", status.device, status.inode, status.stamp_mtime_ns());
}

/// A writer that stays connected commits into its log and leaves the database file as it was, so the log is part of
/// what the database holds. Taken before the read begins, so that what is read is at least as new.
Result<std::string> log_stamp(std::string_view path) {
  const auto log = TRY(unless_not_found(stat_path(sql::write_ahead_log_path(path))));
  return log ? fmt::format("+log:{}:{}:{}", log->inode, log->size, log->stamp_mtime_ns()) : std::string();
}

}  // namespace

Result<void> begin_snapshot(sql::Connection& connection) {
  TRY(sql::register_zarvick_fnv(connection));
  return connection.execute_script("PRAGMA query_only = ON; BEGIN DEFERRED");
}

Result<HeldDatabase> hold_database(std::string_view name, std::string_view path, ProviderCounters& counters,
                                   const std::function<Result<void>(sql::Connection&)>& probe) {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    const std::string stamp = TRY(database_file_stamp(path));
    const std::string log = TRY(log_stamp(path));
    sql::Connection connection = TRY(sql::open_foreign_database(path));
    ++counters.files_opened;
    TRY(begin_snapshot(connection));
    TRY(probe(connection));
    const int64_t schema_version = TRY(connection.one<int64_t>("PRAGMA schema_version"));
    // The log is not looked at again: a connected writer adds to it often, and what it added is read or shows in the
    // next stamp.
    if (TRY(database_file_stamp(path)) != stamp) continue;
    return HeldDatabase{std::move(connection), fmt::format("{}{}:{}", stamp, log, schema_version)};
  }
  return fail("{} database {} was repeatedly replaced while discovery opened it", name, utf8_lossy(path));
}

Result<std::optional<int64_t>> sql_limit(std::string_view name, std::optional<size_t> limit) {
  if (!limit) return std::nullopt;
  if (const auto bound = checked_cast<int64_t>(*limit)) return bound;
  return fail("{} discovery limit exceeds SQLite's signed 64-bit range", name);
}

}  // namespace zarvick::kit
