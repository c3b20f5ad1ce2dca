#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// Questions about the schema of any database.

namespace zarvick::sql {

using ColumnNames = std::set<std::string, std::less<>>;

Result<bool> table_exists(Connection& connection, std::string_view table);
Result<bool> index_exists(Connection& connection, std::string_view index);

/// Empty when there is no such table.
Result<ColumnNames> table_column_names(Connection& connection, std::string_view table);

/// Whether some index of the table starts with this column.
Result<bool> column_leads_an_index(Connection& connection, std::string_view table, std::string_view column);

}  // namespace zarvick::sql
