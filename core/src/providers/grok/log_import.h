#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "sql/connection.h"

// Copies the usage log into `grok_unified_usage`, from a cursor that lasts between syncs. Those rows stay for good:
// they become events when their session is in the catalog, and again whenever it is rewritten.

namespace zarvick::grok {

struct ImportSummary {
  uint64_t bytes_read = 0;
  uint64_t inserted_rows = 0;
  uint64_t sessionless_rows = 0;
  /// Oversized lines, and those that are no JSON.
  uint64_t unreadable_rows = 0;
  /// The sessions that were given new usage events.
  uint64_t refreshed_sessions = 0;
  /// The rows of the whole table whose session is not in the catalog.
  uint64_t waiting_rows = 0;
};

/// Imports what the log has gained, in a transaction of its own. A missing log is an empty one.
Result<ImportSummary> run_grok_unified_import(sql::Connection& store, std::string_view log);

/// Reads the whole log for the rows of one session, leaving the cursor alone, in the caller's transaction or its own.
/// Clears the session's replay marker unless the log changed meanwhile.
Result<void> replay_session_usage(sql::Connection& store, std::string_view log, std::string_view session_id);

/// The same for a session that the store marks, from the log of the Grok home that holds `chat_history`.
/// A log that cannot be read costs a warning, and the marker stays.
Result<void> replay_usage_if_marked(sql::Connection& store, std::string_view session_id, std::string_view chat_history);

}  // namespace zarvick::grok
