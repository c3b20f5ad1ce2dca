#include "sql/log_fit.h"

#include <string>
#include <vector>

#include "sql/busy.h"
#include "sql/connection.h"
#include "sql/foreign.h"

namespace zarvick::sql {
namespace {

/// The first problem found tells enough.
constexpr std::string_view INTEGRITY_CHECK = "PRAGMA integrity_check(1)";

/// Whether the database that `uri` names passes the check. One that SQLite finds malformed as it reads fails it.
Result<bool> passes_integrity_check(const std::string& uri) {
  auto database = TRY(Connection::open(uri, {.access = Access::ReadOnly, .uri = true}));
  TRY(install_store_busy_handler(database));
  auto problems = database.all<std::string>(INTEGRITY_CHECK);
  if (!problems && finds_malformed(problems.error())) return false;
  const std::vector<std::string> found = TRY(std::move(problems));
  return found.size() == 1 && found.front() == "ok";
}

}  // namespace

Result<LogFit> judge_log_fit(std::string_view path) {
  if (TRY(passes_integrity_check(file_uri(path, false)))) return LogFit::Fits;
  if (TRY(file_alone_is_whole(path))) return LogFit::Foreign;
  return LogFit::Undecided;
}

Result<bool> file_alone_is_whole(std::string_view path) { return passes_integrity_check(file_uri(path, true)); }

}  // namespace zarvick::sql
