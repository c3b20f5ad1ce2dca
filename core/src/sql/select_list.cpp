/*
 * Builds column lists that stay valid when a table lacks some of the columns.
 */
#include "sql/select_list.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace zarvick::sql {

bool has_all_columns(const ColumnNames& columns, std::initializer_list<std::string_view> names) {
  return std::ranges::all_of(names, [&](std::string_view name) { return columns.contains(name); });
}

std::string_view column_or_null(const ColumnNames& columns, std::string_view name) {
  return columns.contains(name) ? name : "NULL";
}

// A missing column keeps its place: a, b, c over a table without b gives "a, NULL, c", so later
// positions do not shift.
std::string select_list(const ColumnNames& columns, std::initializer_list<std::string_view> names) {
  std::vector<std::string_view> items;
  for (const auto name : names) items.push_back(column_or_null(columns, name));
  return join(items, ", ");
}

}  // namespace zarvick::sql
