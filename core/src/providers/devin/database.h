#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/devin/format.h"
#include "providers/devin/roots.h"
#include "sql/connection.h"
#include "sql/probe.h"

namespace zarvick::devin {

/// Whether the database has the two tables that every read needs. False, too, when it cannot be asked.
Result<bool> devin_tables_present(sql::Connection& connection);

/// Reads Devin's sessions, of which a hidden one counts as absent. A column of the wrong storage class fails the read.
class Database {
 public:
  /// The connection must be inside `kit::begin_snapshot`.
  static Result<Database> over(sql::Connection connection, Root root);

  sql::Connection& connection() { return connection_; }
  /// Those of `sessions`, of which all but `id` are optional.
  const sql::ColumnNames& columns() const { return columns_; }
  /// The condition that a row of `sessions` is not hidden.
  std::string_view is_visible() const;

  /// Oldest first.
  Result<std::vector<std::string>> session_ids();

  /// A short text that changes with anything that `load` would read. SQLite hashes the rows; none is parsed.
  Result<std::optional<std::string>> fingerprint(std::string_view session_id);

  Result<std::optional<LoadedSession>> load(std::string_view session_id);

 private:
  Database(sql::Connection connection, Root root, sql::ColumnNames columns);

  Result<void> load_nodes(LoadedSession& loaded);
  Result<void> load_tool_call_states(LoadedSession& loaded);
  std::string session_hash_query() const;

  sql::Connection connection_;
  Root root_;
  sql::ColumnNames columns_;
};

}  // namespace zarvick::devin
