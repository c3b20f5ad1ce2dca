#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/opencode/database.h"

// What the sweep compares to pass over a database or a session. `generation` names the parsers of this build.
namespace zarvick::opencode {

/// Whether something was written so recently that a further write might leave its time as it is.
bool is_settling(int64_t written_ms, int64_t now_ms);

/// Stands for a database's path in the sync state.
std::string store_key(std::string_view path);

/// What the sync state keeps of a text that describes a session's state.
std::string session_stamp(std::string_view generation, std::string_view state);

/// Of the database's file and its write-ahead log; absent while they are settling.
std::optional<std::string> opencode_database_stamp(std::string_view generation, const std::string& path);

struct SessionState {
  std::string session_id;
  /// Changes with the session's row and with any of its messages and parts.
  std::string description;
  int64_t last_update_ms = 0;
};

/// One for each session row. SQLite sums up the messages and parts; none of them is parsed.
Result<std::vector<SessionState>> opencode_session_stamps(Database& database);

}  // namespace zarvick::opencode
