// recent, recentPage, getSession, stats, search and searchPage.

#include <map>

#include "checks.h"
#include "functions.h"
#include "history_search/search.h"
#include "store/history.h"
#include "store/schema/currency.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

constexpr int64_t DEFAULT_LIMIT = 20;

/// What a search's text may hold: a paragraph or an error message that is pasted whole fits. Each word costs a pass
/// over its entries in the full-text index, and a prefix over those of every word it begins, so the bounds keep a
/// runaway text from taking minutes and a gigabyte.
constexpr size_t MAX_SEARCH_BYTES = 8192;
constexpr size_t MAX_SEARCH_WORDS = 256;

struct NativeHistoryCursor : HistoryCursor {};

struct HistoryQueryOptions {
  std::optional<std::string> scope;
  std::optional<std::string> db_path;
  std::optional<std::string> source;
  std::optional<std::string> project;
  std::optional<std::string> tag;
  std::optional<int64_t> before_ms;
  std::optional<int64_t> since_ms;
  std::optional<int64_t> until_ms;
  std::optional<NativeHistoryCursor> after;
  std::optional<int64_t> limit;

  RECORD_FIELDS(scope, db_path, source, project, tag, before_ms, since_ms, until_ms, after, limit)
};

struct SearchOptions : HistoryQueryOptions {
  std::optional<bool> raw_fts;
  std::optional<std::string> role;

  RECORD_FIELDS(scope, db_path, source, project, tag, before_ms, since_ms, until_ms, after, limit, raw_fts, role)
};

struct SessionOptions {
  std::optional<std::string> db_path;
  std::optional<std::string> source;
  std::optional<std::string> tag;

  RECORD_FIELDS(db_path, source, tag)
};

struct StatsOptions {
  std::optional<std::string> scope;
  std::optional<std::string> db_path;
  std::optional<std::string> tag;
  std::optional<bool> by_cwd;

  RECORD_FIELDS(scope, db_path, tag, by_cwd)
};

struct HistoryEntry : HistoryRow {
  std::vector<Location> locations;

  RECORD_FIELDS(id, source, session_id, project, prompt, timestamp_ms, locations)
};

struct HistoryPage {
  std::vector<HistoryEntry> entries;
  std::optional<HistoryCursor> next_cursor;

  RECORD_FIELDS(entries, next_cursor)
};

struct SearchMatch : SearchHit {
  std::vector<Location> locations;

  RECORD_FIELDS(id, source, session_id, project, prompt, timestamp_ms, locations, match_source, role, kind)
};

struct SearchPage {
  std::vector<SearchMatch> matches;
  std::optional<HistoryCursor> next_cursor;

  RECORD_FIELDS(matches, next_cursor)
};

auto read_history(const std::optional<std::string>& db_path, auto query) {
  return read_store(db_path, presence_reader_schema_current, query);
}

using LocationsCache = std::map<SessionIdentity, std::vector<Location>>;

Result<std::vector<Location>> memoised_session_locations(sql::Connection& store, LocationsCache& cache,
                                                         const HistoryRow& row) {
  if (!row.session_id) return {};
  const auto [session, is_new] = cache.try_emplace({row.source, *row.session_id});
  if (is_new) session->second = TRY(list_session_locations(store, session->first));
  return session->second;
}

template <class Entry, class Row>
Result<std::vector<Entry>> with_locations(sql::Connection& store, std::vector<Row> rows) {
  LocationsCache cache;
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (Row& row : rows) {
    auto locations = TRY(memoised_session_locations(store, cache, row));
    entries.push_back({std::move(row), std::move(locations)});
  }
  return entries;
}

CodedResult<HistoryQuery> check_recent_options(const HistoryQueryOptions& options) {
  const int64_t limit = TRY(check_page_limit(options.limit, DEFAULT_LIMIT));
  const DiscoveryScope scope = TRY(parse_scope_option(options.scope));
  HistoryQuery query{.before_ms = options.before_ms,
                     .since_ms = options.since_ms,
                     .until_ms = options.until_ms,
                     .source = options.source,
                     .project = options.project,
                     .tag = options.tag,
                     .after = options.after,
                     .limit = limit,
                     .scope = scope};
  TRY(with_code(NativeErrorCode::InvalidArgument, validate_history_query(query)));
  return query;
}

CodedResult<std::vector<std::string_view>> check_search_text(std::string_view text) {
  if (text.size() > MAX_SEARCH_BYTES) {
    return invalid_argument("search text must be at most {} bytes (got {})", MAX_SEARCH_BYTES, text.size());
  }
  auto words = split_words(text);
  if (words.size() > MAX_SEARCH_WORDS) {
    return invalid_argument("search text must be at most {} words (got {})", MAX_SEARCH_WORDS, words.size());
  }
  return words;
}

/// The request's terms point into `text`.
CodedResult<SearchRequest> check_search_options(std::string_view text, const SearchOptions& options) {
  TRY(check_page_limit(options.limit, DEFAULT_LIMIT));  // A bad limit is reported even before a bad role.
  const auto role = TRY(with_code(NativeErrorCode::InvalidArgument, parse_search_role(options.role.value_or("all"))));
  auto query = TRY(check_recent_options(options));
  return SearchRequest{.terms = TRY(check_search_text(text)),
                       .raw = options.raw_fts.value_or(false),
                       .role = role,
                       .query = std::move(query)};
}

CodedResult<std::vector<HistoryEntry>> recent(const HistoryQueryOptions& options) {
  const HistoryQuery query = TRY(check_recent_options(options));
  return read_history(options.db_path, [&](sql::Connection& store) -> Result<std::vector<HistoryEntry>> {
    return with_locations<HistoryEntry>(store, TRY(history_recent_page(store, query)));
  });
}

CodedResult<HistoryPage> recent_page(const HistoryQueryOptions& options) {
  const HistoryQuery query = TRY(check_recent_options(options));
  return read_history(options.db_path, [&](sql::Connection& store) -> Result<HistoryPage> {
    auto page = TRY(load_recent_history_page(store, query));
    return HistoryPage{TRY(with_locations<HistoryEntry>(store, std::move(page.rows))), page.next_cursor};
  });
}

CodedResult<std::vector<HistoryEntry>> get_session(const std::string& session_id, const SessionOptions& options) {
  return read_history(options.db_path, [&](sql::Connection& store) -> Result<std::vector<HistoryEntry>> {
    return with_locations<HistoryEntry>(store, TRY(session_history(store, session_id, options.source, options.tag)));
  });
}

CodedResult<HistoryStats> stats(const StatsOptions& options) {
  const DiscoveryScope scope = TRY(parse_scope_option(options.scope));
  const auto grouping = options.by_cwd.value_or(false) ? ProjectGrouping::Cwd : ProjectGrouping::ProjectKey;
  const auto count = [&](sql::Connection& store) { return history_stats(store, options.tag, scope, grouping); };
  return read_store(options.db_path, presence_reader_schema_current, count,
                    HistoryStats{.scope = scope, .grouped_by = grouping});
}

CodedResult<std::vector<SearchMatch>> search(const std::string& text, const SearchOptions& options) {
  const SearchRequest request = TRY(check_search_options(text, options));
  return read_history(options.db_path, [&](sql::Connection& store) -> Result<std::vector<SearchMatch>> {
    return with_locations<SearchMatch>(store, TRY(search_history(store, request)));
  });
}

CodedResult<SearchPage> search_page(const std::string& text, const SearchOptions& options) {
  const SearchRequest request = TRY(check_search_options(text, options));
  return read_history(options.db_path, [&](sql::Connection& store) -> Result<SearchPage> {
    auto page = TRY(search_history_page(store, request));
    return SearchPage{TRY(with_locations<SearchMatch>(store, std::move(page.rows))), page.next_cursor};
  });
}

}  // namespace

void add_history_functions(Exports& exports) {
  exports.add_async("recent", recent);
  exports.add_async("recentPage", recent_page);
  exports.add_async("getSession", get_session);
  exports.add_async("stats", stats);
  exports.add_async("search", search);
  exports.add_async("searchPage", search_page);
}

}  // namespace zarvick::binding
