#include "sql/probe.h"

namespace zarvick::sql {

Result<bool> table_exists(Connection& connection, std::string_view table) {
  return connection.has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", table);
}

Result<bool> index_exists(Connection& connection, std::string_view index) {
  return connection.has_row("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", index);
}

Result<ColumnNames> table_column_names(Connection& connection, std::string_view table) {
  if (!TRY(table_exists(connection, table))) return ColumnNames();  // A view has columns too.
  const auto names = TRY(connection.all<std::string>("SELECT name FROM pragma_table_info(?)", table));
  return ColumnNames(names.begin(), names.end());
}

Result<bool> column_leads_an_index(Connection& connection, std::string_view table, std::string_view column) {
  // seqno is a column's place within its index, counted from 0, so an index on (a, b) answers for
  // a but not for b.
  return connection.has_row(
      "SELECT 1 FROM pragma_index_list(?) indexes JOIN pragma_index_info(indexes.name) columns "
      "WHERE columns.seqno = 0 AND columns.name = ? LIMIT 1",
      table, column);
}

}  // namespace zarvick::sql
