#pragma once

#include <initializer_list>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// The columns that tables gained after their first version. In a store that had to add them they stand last, so
// statements always name the columns they read or write.

namespace zarvick {

struct ColumnDefinition {
  std::string_view name;
  std::string_view type = "TEXT";
};
using ColumnDefinitions = std::initializer_list<ColumnDefinition>;

/// The four columns of a byte cursor, which both checkpoint tables gained.
inline const ColumnDefinitions BYTE_CURSOR_COLUMNS = {
    {"committed_offset", "INTEGER NOT NULL DEFAULT 0"}, {"prefix_hash"}, {"dev_ino"}, {"parser_state_json"}};

/// The unchanged stamp that transcript cursors gained.
inline const ColumnDefinitions CURSOR_STAMP_COLUMNS = {{"unchanged_stamp"}, {"stamp_settled_ms", "INTEGER"}};

/// Adds, in order, those of the columns that the table lacks.
Result<void> ensure_table_columns(sql::Connection& store, std::string_view table, ColumnDefinitions columns);

/// False also when there is no such table.
Result<bool> has_columns(sql::Connection& store, std::string_view table, std::initializer_list<std::string_view> names);

/// Adds the later columns that need no conversion of the rows.
Result<void> add_later_columns(sql::Connection& store);

/// Whether every column that readers rely on exists.
Result<bool> check_store_columns(sql::Connection& store);

}  // namespace zarvick
