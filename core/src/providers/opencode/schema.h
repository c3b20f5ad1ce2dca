#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/connection.h"
#include "sql/probe.h"

// OpenCode's database has the tables `session`, `message` and `part`. The last two hold their JSON in `data`.
namespace zarvick::opencode {

/// The columns and indexes of one database, which differ from version to version. A missing table has no columns.
struct Schema {
  sql::ColumnNames session;
  sql::ColumnNames message;
  sql::ColumnNames part;
  /// Whether an index begins with `message.session_id`, with `part.session_id`, and with `part.message_id`.
  bool messages_indexed_by_session = false;
  bool parts_indexed_by_session = false;
  bool parts_indexed_by_message = false;

  static Result<Schema> probe(sql::Connection& connection);

  /// Whether the table has the columns without which it counts as empty.
  bool has_sessions() const;
  bool has_messages() const;
  bool has_parts() const;

  /// Whether one session's parts can be found without scanning a table.
  bool indexes_lead_to_parts() const;
};

/// Read-only, and waiting five seconds at most for a lock.
Result<sql::Connection> open_database(std::string_view path);

Result<bool> has_session(sql::Connection& connection, std::string_view session_id);

}  // namespace zarvick::opencode
