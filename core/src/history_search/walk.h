#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history_search/hit.h"
#include "history_search/probe_index.h"
#include "sql/connection.h"
#include "sql/query.h"
#include "store/history_query.h"

namespace zarvick {

/// A table that can be searched.
struct SearchSourceSpec {
  std::string_view table;
  FilteredTable rows;
  FullTextIndex index;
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

/// An exclusion that tests rows of another table against the text, and looks them up in a probe index of that table.
struct ProbedExclusion {
  FullTextIndex index;
  /// Selects the rows that the test may look at, as `ProbedRows::index` takes them, for the rows whose ids are listed
  /// in the JSON array that is its one argument.
  std::string rows;
  sql::Query filter;
};

/// Matches to leave out although they pass the filters, " AND …" in two forms, or three for a text with a prefix.
struct Exclusion {
  /// Cheap when every match is read.
  sql::Query for_all_matches;
  /// Cheap for each of a few rows, dear for all matches.
  sql::Query for_each_row;
  /// Cheap for a few rows when a lookup in the index itself would gather all matches.
  std::optional<ProbedExclusion> for_probed_rows = {};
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
/// of the time index, and the full-text index is asked about them a run of neighbouring ids at a time. A text with a
/// prefix is looked up among them in a probe index of those rows instead (see `ProbedRows`).
Result<std::vector<SearchHit>> walk_search_matches(sql::Connection& store, const TableSearch& search);

}  // namespace zarvick
