#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "sql/connection.h"
#include "store/change_kind.h"

// A row as outside consumers receive it, from the change feed and from an export alike.

namespace zarvick {

/// Selects and reads the export columns that a table has at this moment.
class RecordColumns {
 public:
  static Result<RecordColumns> of(sql::Connection& store, const FeedTable& table);

  /// The columns of the row `alias`, separated by commas.
  std::string payload_column_exprs(std::string_view alias) const;
  int count() const { return static_cast<int>(names_.size()); }

  /// Reads those columns from `first_column` on. Never fails: invalid UTF-8 is replaced, a number that is not
  /// finite is null, and a blob is the array of its bytes.
  json::Object read(const sql::Statement& row, int first_column) const;

 private:
  std::vector<std::string> names_;  // Sorted, as an object's members are.
};

/// The kind's name, then the record's values of the kind's identity columns; null for one that it lacks.
json::Array record_identity_array(const FeedTable& table, const json::Object& record);

}  // namespace zarvick
