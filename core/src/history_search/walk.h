#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history_search/hit.h"
#include "sql/connection.h"
#include "sql/query.h"
#include "store/history_query.h"

namespace zarvick {

/// A table that can be searched.
struct SearchSourceSpec {
  std::string_view table;
  FilteredTable rows;
  std::string_view fts_table;
  std::string_view time_index;
  /// The columns of a `SearchHit`.
  std::string_view select_list;
};

struct MatchTexts {
  /// What a row must match, given that it passes the filters.
  std::string per_row;
  /// The same, narrowed by those filters that the full-text index knows.
  std::string narrowed;
};

/// Matches to leave out although they pass the filters, " AND …" in two forms.
struct Exclusion {
  /// Cheap when every match is read.
  sql::Query for_all_matches;
  /// Cheap for each of a few rows, dear for all matches.
  sql::Query for_each_row;
};

/// A search in one table.
struct TableSearch {
  const SearchSourceSpec& spec;
  const HistoryQuery& query;
  /// Absent to take every row.
  std::optional<MatchTexts> match;
  /// " AND …", the query's own filters included.
  sql::Query filters;
  /// Absent when nothing is left out.
  std::optional<Exclusion> exclusion = {};
};

/// The newest hits, by time and then id.
///
/// A text that is rare among the newest rows is cheapest to find through the full-text index. One that is dense there
/// would have all its matches sorted for the sake of one page, so the newest rows are tried first, in growing windows
/// of the time index, and the full-text index is asked about them a run of neighbouring ids at a time.
Result<std::vector<SearchHit>> walk_search_matches(sql::Connection& store, const TableSearch& search);

}  // namespace zarvick
