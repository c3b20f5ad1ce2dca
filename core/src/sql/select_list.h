#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "sql/probe.h"

// Assistants add columns to their tables from one version to the next, so a query names only those that are there.
// The names are fixed texts, never outside input.
namespace zarvick::sql {

bool has_all_columns(const ColumnNames& columns, std::initializer_list<std::string_view> names);

/// The name when the table has that column, else "NULL".
std::string_view column_or_null(const ColumnNames& columns, std::string_view name);

/// The same for each of the names, with commas between them.
std::string select_list(const ColumnNames& columns, std::initializer_list<std::string_view> names);

}  // namespace zarvick::sql
