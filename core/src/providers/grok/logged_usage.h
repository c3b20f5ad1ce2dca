#pragma once

#include <cstdint>
#include <optional>

#include "sql/connection.h"
#include "store/catalog_row.h"

// What the stored rows of the usage log add to their session. This runs in the caller's transaction.

namespace zarvick::grok {

inline constexpr std::string_view USAGE_RAW_KIND = "unified_log_usage";
/// The "source" in a usage event's `token_json`.
inline constexpr std::string_view USAGE_LOG_NAME = "logs/unified.jsonl";

struct LoggedUsage {
  uint64_t total_rows = 0;
  /// Those that had no event yet.
  uint64_t materialized_rows = 0;
};

/// Gives each of the session's rows an event, and brings its turns, models and last activity in line with them.
/// A row without a time takes `fallback_ms`, else the session's first activity. The rows of a session that is not in
/// the catalog wait, and count as none.
Result<LoggedUsage> materialize_grok_unified_usage(sql::Connection& store, std::string_view session_id,
                                                   std::optional<int64_t> fallback_ms);

/// Restores the models and the last activity that only the log knows of, after a shallow read has replaced them.
Result<void> amend_with_logged_usage(sql::Connection& store, CatalogSession& row);

}  // namespace zarvick::grok
