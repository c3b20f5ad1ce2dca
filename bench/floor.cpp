// What SQLite alone needs for a first sync: copies the finished rows of one store into an empty one, in one
// transaction, with the triggers on and the full-text index filled once at the end. Prints the milliseconds that took.
#include "base/output.h"
#include "base/text.h"
#include "base/time.h"
#include "sql/probe.h"
#include "sql/transaction.h"
#include "store/open.h"

namespace zarvick {
namespace {

constexpr std::string_view TABLES[] = {"sessions",   "session_events",  "tool_calls",
                                       "file_edits", "session_markers", "history"};

Result<void> copy_table(sql::Connection& store, std::string_view table) {
  sql::ColumnNames columns = TRY(sql::table_column_names(store, table));
  columns.erase("revision");  // The triggers stamp it.
  return store.execute(
      fmt::format("INSERT INTO main.{0} ({1}) SELECT {1} FROM finished.{0}", table, join(columns, ", ")));
}

Result<int64_t> time_copy(std::string_view finished_store, std::string_view empty_store) {
  sql::Connection store = TRY(open_store(empty_store));
  TRY(store.execute("ATTACH ? AS finished", finished_store));

  const int64_t start = monotonic_time_ms();
  auto transaction = TRY(sql::Transaction::deferred(store));
  TRY(store.execute("INSERT INTO main.session_events_fts_defer VALUES (1)"));
  for (const std::string_view table : TABLES) TRY(copy_table(store, table));
  TRY(
      store.execute_script("INSERT INTO main.session_events_fts (rowid, text, role, project) "
                           "SELECT id, text, role, project FROM main.session_events; "
                           "DELETE FROM main.session_events_fts_defer"));
  TRY(transaction.commit());
  return monotonic_time_ms() - start;
}

}  // namespace
}  // namespace zarvick

int main(int count, char** arguments) {
  using namespace zarvick;
  const auto elapsed =
      count == 3 ? time_copy(arguments[1], arguments[2]) : fail("usage: floor FINISHED_STORE NEW_STORE");
  elapsed ? write_output_line(std::to_string(*elapsed)) : print_warning("{}", elapsed.error());
  return elapsed ? 0 : 1;
}
