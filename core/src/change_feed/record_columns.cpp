/*
 * Turns rows into JSON with one sorted list of column names. `payload_column_exprs` selects the
 * columns in that order and `read` takes them back by position, so both must come from the same
 * object.
 */
#include "change_feed/record_columns.h"

#include <algorithm>

#include "base/text.h"
#include "sql/identifier.h"

namespace zarvick {
namespace {

json::Value column_value_json(sql::ValueView value) {
  switch (value.type) {
    case sql::Type::Integer:
      return value.integer;
    case sql::Type::Real:
      return value.real;
    case sql::Type::Text:
      return utf8_lossy(value.bytes);
    case sql::Type::Blob:
      return json::array_of_bytes(value.bytes);
    case sql::Type::Null:
      break;
  }
  // Reached for SQL NULL, which becomes a JSON null.
  return nullptr;
}

}  // namespace

Result<RecordColumns> RecordColumns::of(sql::Connection& store, const FeedTable& table) {
  auto exported = TRY(export_columns(store, table));
  RecordColumns columns;
  for (auto& column : exported) columns.names_.push_back(std::move(column.name));
  // Fixes the order for the query and the JSON members at once.
  std::ranges::sort(columns.names_);
  return columns;
}

std::string RecordColumns::payload_column_exprs(std::string_view alias) const {
  std::vector<std::string> expressions;
  for (const auto& name : names_) expressions.push_back(fmt::format("{}.{}", alias, sql::quote_identifier(name)));
  return join(expressions, ", ");
}

// The query must place the expressions next to each other, beginning at `first_column`; with 3
// names and a first column of 2, it reads columns 2, 3 and 4.
json::Object RecordColumns::read(const sql::Statement& row, int first_column) const {
  std::vector<json::Member> members;
  members.reserve(names_.size());
  int column = first_column;
  for (const auto& name : names_) members.push_back({name, column_value_json(row.column(column++))});
  return json::Object(std::move(members));
}

json::Array record_identity_array(const FeedTable& table, const json::Object& record) {
  json::Array identity = {name_of(table.kind)};
  for (const auto column : table.identity_columns()) {
    // A null holds the place of a missing column, so later values keep their positions.
    identity.push_back(record.contains(column) ? record[column] : json::Value());
  }
  return identity;
}

}  // namespace zarvick
