#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "sql/query.h"
#include "store/session_identity.h"

// The filters that the prompt listings and the search share, and the SQL conditions they become.

namespace zarvick {

/// The tables that a search merges, in the order they take at an equal time and id.
enum class MatchSource { History, SessionEvent };
ENUM_NAMES(MatchSource, "history", "session_event")

/// A position in a newest-first listing.
struct HistoryCursor {
  int64_t timestamp_ms = 0;
  int64_t id = 0;
  /// A `MatchSource` as the caller gave it; absent counts as "history".
  std::optional<std::string> match_source;

  RECORD_FIELDS(timestamp_ms, id, match_source)
};

struct HistoryQuery {
  std::optional<int64_t> before_ms;  ///< Exclusive.
  std::optional<int64_t> since_ms;   ///< Inclusive.
  std::optional<int64_t> until_ms;   ///< Inclusive.
  std::optional<std::string> source;
  /// Part of the project, as LIKE compares: "%" and "_" are wildcards.
  std::optional<std::string> project;
  std::optional<std::string> tag;
  std::optional<HistoryCursor> after;
  /// Below 1 counts as 1.
  int64_t limit = 1;
  DiscoveryScope scope = DiscoveryScope::Local;
};

/// A table that the filters apply to, as a statement names it.
struct FilteredTable {
  MatchSource source;
  std::string_view alias;
  /// With the alias.
  std::string_view time_column;
};

inline constexpr FilteredTable HISTORY_ROWS{MatchSource::History, "h", "h.timestamp_ms"};
inline constexpr FilteredTable EVENT_ROWS{MatchSource::SessionEvent, "e", "e.ts_ms"};

/// Refuses a time range that ends before it begins and a cursor of an unknown table.
Result<void> validate_history_query(const HistoryQuery& query);

/// A tag as `tags.name` holds it: its words in lower case, joined by single blanks.
std::string collapse_whitespace(std::string_view tag);

/// The LIKE pattern of the query's project filter, if it has one.
std::optional<std::string> project_pattern(const HistoryQuery& query);

/// Appends " AND …" for the query's time bounds and cursor.
void push_time_range_filter(sql::Query& select, const HistoryQuery& query, const FilteredTable& table);

/// Appends " AND …" for every filter of the query.
void push_history_filters(sql::Query& select, const HistoryQuery& query, const FilteredTable& table);

}  // namespace zarvick
