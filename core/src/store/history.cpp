/*
 * Lists and counts prompt history. Queries on the history table start in `select_history`, which
 * applies the shared filters, and callers then append their own conditions, grouping and order.
 * Recent rows come newest first and can be paged; a session's rows come oldest first and without a
 * limit. The statistics run three queries under one filter.
 */
#include "store/history.h"

#include <algorithm>
#include <tuple>

namespace zarvick {
namespace {

/// "SELECT {columns} FROM history h WHERE …", open to further conditions.
sql::Query select_history(std::string_view columns, const HistoryQuery& query) {
  // The always-true condition lets every later one be appended as " AND …", whether or not a
  // filter came before it.
  sql::Query select(fmt::format("SELECT {} FROM history h WHERE 1=1", columns));
  push_history_filters(select, query, HISTORY_ROWS);
  return select;
}

Result<std::vector<SourceCount>> count_by_source(sql::Connection& store, const HistoryQuery& filter) {
  const auto query = select_history("source, COUNT(*)", filter).add(" GROUP BY source ORDER BY source");
  return store.all<SourceCount>(query.text, query.arguments);
}

Result<std::vector<ProjectCount>> count_by_project(sql::Connection& store, const HistoryQuery& filter,
                                                   ProjectGrouping grouping) {
  // Falls back to the row's own project when its session is not stored or has no key.
  constexpr std::string_view PROJECT_KEY =
      "COALESCE((SELECT s.project_key FROM sessions s WHERE s.source = h.source AND s.session_id = h.session_id), "
      "h.project)";
  const std::string_view project = grouping == ProjectGrouping::Cwd ? "h.project" : PROJECT_KEY;
  auto query = select_history(fmt::format("{}, COUNT(*)", project), filter);
  // Rows without a project are left out and only ten groups are kept, so these counts may add up
  // to less than the total.
  query.add(fmt::format(" AND {0} IS NOT NULL GROUP BY {0} ORDER BY COUNT(*) DESC LIMIT 10", project));
  return store.all<ProjectCount>(query.text, query.arguments);
}

}  // namespace

Result<std::vector<HistoryRow>> history_recent_page(sql::Connection& store, const HistoryQuery& query) {
  TRY(validate_history_query(query));
  auto listing = select_history(HistoryRow::FIELD_NAMES, query);
  // At least 1, since SQLite takes a negative LIMIT as no limit at all.
  listing.add(" ORDER BY h.timestamp_ms DESC, h.id DESC LIMIT ?", std::max<int64_t>(query.limit, 1));
  return store.all<HistoryRow>(listing.text, listing.arguments);
}

Result<Page<HistoryRow>> load_recent_history_page(sql::Connection& store, HistoryQuery query) {
  const int64_t size = unbounded_page_size(query.limit);
  // One row more than the page holds shows whether another page follows: for a size of 50 it asks
  // for 51, and `cut_page` gets both the rows and the size.
  query.limit = size + 1;
  return cut_page(TRY(history_recent_page(store, query)), size);
}

Result<std::vector<HistoryRow>> session_history(sql::Connection& store, std::string_view session_id, TextView source,
                                                TextView tag) {
  // The scope is set to all so that the session's rows are found wherever its evidence lives.
  const HistoryQuery filter{.source = owned(source), .tag = owned(tag), .scope = DiscoveryScope::All};
  auto listing = select_history(HistoryRow::FIELD_NAMES, filter);
  listing.add(" AND h.session_id = ? ORDER BY h.timestamp_ms, h.id", session_id);
  return store.all<HistoryRow>(listing.text, listing.arguments);
}

Result<std::vector<Location>> list_session_locations(sql::Connection& store, SessionKey session) {
  return store.all<Location>(
      "SELECT location FROM session_presences WHERE source = ? AND session_id = ? "
      "ORDER BY CASE location WHEN 'local' THEN 0 ELSE 1 END",
      session.source, session.session_id);
}

Result<HistoryStats> history_stats(sql::Connection& store, TextView tag, DiscoveryScope scope,
                                   ProjectGrouping grouping) {
  using Extent = std::tuple<int64_t, std::optional<int64_t>, std::optional<int64_t>>;
  const HistoryQuery filter{.tag = owned(tag), .scope = scope};
  // An aggregate without GROUP BY returns one row even when nothing matches: the count is then 0
  // and both times are NULL, hence the optionals in `Extent`.
  const auto extent = select_history("COUNT(*), MIN(timestamp_ms), MAX(timestamp_ms)", filter);

  HistoryStats stats{.scope = scope, .grouped_by = grouping};
  std::tie(stats.total, stats.first_timestamp_ms, stats.last_timestamp_ms) =
      TRY(store.one<Extent>(extent.text, extent.arguments));
  stats.by_source = TRY(count_by_source(store, filter));
  stats.by_project = TRY(count_by_project(store, filter, grouping));
  return stats;
}

}  // namespace zarvick
