#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/connector.h"
#include "sql/connection.h"

// An assistant's database that stays open for many reads. `name` is the assistant's, as messages show it.
namespace zarvick::kit {

/// Unicode's White_Space, as the second argument of SQL's `trim`.
inline constexpr std::string_view SQL_WHITE_SPACE =
    "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f"
    "\u205f\u3000";

/// Makes all later queries see one state of the database, until the connection is closed, and lets them call
/// `zarvick_fnv`. Nothing can be written through the connection afterwards.
Result<void> begin_snapshot(sql::Connection& connection);

struct HeldDatabase {
  /// Inside its snapshot.
  sql::Connection connection;
  /// "{device}:{inode}:{modification time in nanoseconds}:{schema version}" of the file that the connection reads.
  std::string stamp;
};

/// Opens the database for a discovery and has `probe` look at its schema. Starts again, twice at most, when the file
/// changes meanwhile, since the stamp might then be that of another file.
Result<HeldDatabase> hold_database(std::string_view name, std::string_view path, ProviderCounters& counters,
                                   const std::function<Result<void>(sql::Connection&)>& probe);

/// A discovery's limit as the argument of a LIMIT clause.
Result<std::optional<int64_t>> sql_limit(std::string_view name, std::optional<size_t> limit);

}  // namespace zarvick::kit
