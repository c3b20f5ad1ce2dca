#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/opencode/format.h"
#include "providers/opencode/schema.h"
#include "sql/connection.h"

// Reading sessions out of a database. Data that is no JSON object is passed over; a column of the wrong storage class
// makes its session unreadable.
namespace zarvick::opencode {

/// A connection whose queries all see one state of the database.
struct Database {
  sql::Connection connection;
  Schema schema;

  static Result<Database> begin(sql::Connection connection);
};

/// The start of a query for `SessionRow`s.
std::string select_sessions(const Schema& schema);

/// Absent when the database has no such session.
using SessionRead = Result<std::optional<SessionRecord>>;

SessionRead read_opencode_session_rows(Database& database, std::string_view session_id);

/// Every session of a database, read with one scan of each table: for databases that lack the indexes to do better.
class AllSessions {
 public:
  static Result<AllSessions> read(Database& database);

  /// What `read_opencode_session_rows` would answer. A record is handed out only once.
  SessionRead take(const std::string& session_id);

 private:
  Result<void> read_sessions(Database& database);
  Result<void> read_messages(Database& database);
  Result<void> read_parts(Database& database);

  std::map<std::string, SessionRecord, std::less<>> records_;
  std::map<std::string, Error, std::less<>> failures_;
  std::map<std::string, SessionRecord*, std::less<>> record_of_message_;
};

}  // namespace zarvick::opencode
