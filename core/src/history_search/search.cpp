#include "history_search/search.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "history_search/match_text.h"
#include "history_search/walk.h"

namespace zarvick {
namespace {

using Match = std::optional<std::string>;

/// The columns that the full-text triggers index, in their order.
constexpr std::string_view HISTORY_INDEXED[] = {"prompt", "project"};
constexpr std::string_view EVENTS_INDEXED[] = {"text", "role", "project"};

constexpr SearchSourceSpec HISTORY{
    .table = "history",
    .rows = HISTORY_ROWS,
    .index = {"history_fts", HISTORY_INDEXED},
    .time_index = "idx_history_timestamp",
    .select_list = "h.id, h.source, h.session_id, h.project, h.prompt, h.timestamp_ms, 'history', 'user', 'history'",
};

constexpr SearchSourceSpec EVENTS{
    .table = "session_events",
    .rows = EVENT_ROWS,
    .index = {"session_events_fts", EVENTS_INDEXED},
    .time_index = "idx_session_events_ts",
    .select_list =
        "e.id, e.source, e.session_id, e.project, COALESCE(e.text, ''), e.ts_ms, 'session_event', e.role, e.kind",
};

/// Unicode's white space, which prompts lose at both ends on their way into the history.
constexpr std::string_view WHITESPACE_TRIM_SET =
    "char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, "
    "8232, 8233, 8239, 8287, 12288)";

TableSearch history_search(const SearchRequest& request, const Match& match) {
  TableSearch search{.spec = HISTORY, .query = request.query};
  push_history_filters(search.filters, request.query, HISTORY_ROWS);
  if (match) search.match = MatchTexts{*match, *match};
  return search;
}

/// How the history row `hp` is tested against the text.
enum class HistoryLookup {
  /// All the history's matches are gathered once, which pays when every match is read.
  AllMatches,
  /// The row itself is looked up, which pays when few rows are probed and the text holds no prefix.
  PerRow,
  /// The row is looked up in a probe index of the rows that the events tested repeat.
  Probed,
};

sql::Query history_row_matches(const std::string& match, HistoryLookup lookup) {
  switch (lookup) {
    case HistoryLookup::AllMatches:
      return sql::Query(" AND hp.id IN (SELECT rowid FROM history_fts WHERE history_fts MATCH ?)", match);
    case HistoryLookup::PerRow:
      return sql::Query(" AND EXISTS (SELECT 1 FROM history_fts hf WHERE history_fts MATCH ? AND hf.rowid = hp.id)",
                        match);
    case HistoryLookup::Probed:
      return sql::Query(fmt::format(" AND hp.id IN ({})", ProbedRows::select_matching(HISTORY.index)), match);
  }
  std::unreachable();
}

/// Whether the history row `hp` says the user's text `e`.
std::string repeats_prompt() {
  return fmt::format(
      "hp.source = e.source AND hp.session_id = e.session_id AND hp.timestamp_ms = e.ts_ms"
      " AND hp.prompt = trim(e.text, {})",
      WHITESPACE_TRIM_SET);
}

constexpr std::string_view IS_USER_TEXT = "e.role = 'user' AND e.kind = 'text'";

/// Drops a user's text that the history side finds as well.
sql::Query repeated_prompt_filter(const HistoryQuery& query, const Match& match, HistoryLookup lookup) {
  sql::Query filter(
      fmt::format(" AND NOT ({} AND EXISTS (SELECT 1 FROM history hp WHERE {}", IS_USER_TEXT, repeats_prompt()));
  filter.add_if(" AND hp.project LIKE ?", project_pattern(query));
  if (match) filter.add(history_row_matches(*match, lookup));
  return filter.add("))");
}

/// The history rows that the events listed in the argument may repeat, with the columns that the history's index holds.
std::string repeated_prompts() {
  return fmt::format(
      "SELECT DISTINCT hp.id, {} FROM session_events e JOIN history hp ON {}"
      " WHERE e.id IN (SELECT value FROM json_each(?)) AND {}",
      ProbedRows::columns_of(HISTORY.index, "hp"), repeats_prompt(), IS_USER_TEXT);
}

Exclusion repeated_prompt_exclusion(const HistoryQuery& query, const Match& match) {
  Exclusion exclusion{
      .for_all_matches = repeated_prompt_filter(query, match, HistoryLookup::AllMatches),
      .for_each_row = repeated_prompt_filter(query, match, HistoryLookup::PerRow),
  };
  if (match && may_hold_prefix(*match)) {
    exclusion.for_probed_rows = ProbedExclusion{.index = HISTORY.index,
                                                .rows = repeated_prompts(),
                                                .filter = repeated_prompt_filter(query, match, HistoryLookup::Probed)};
  }
  return exclusion;
}

/// The events' index holds their role as a third column, which the terms must not match.
MatchTexts event_match_texts(const SearchRequest& request, const std::string& match) {
  if (request.raw) return {match, match};
  const std::string in_text = fmt::format("{{text project}} : ({})", match);
  if (request.role == SearchRole::All) return {in_text, in_text};
  return {in_text, fmt::format("{} AND role : {}", in_text, name_of(request.role))};
}

TableSearch event_search(const SearchRequest& request, const Match& match) {
  TableSearch search{.spec = EVENTS, .query = request.query};
  push_history_filters(search.filters, request.query, EVENT_ROWS);
  if (match) search.match = event_match_texts(request, *match);
  if (request.role != SearchRole::All) search.filters.add(fmt::format(" AND e.role = '{}'", name_of(request.role)));
  if (request.role != SearchRole::Assistant) search.exclusion = repeated_prompt_exclusion(request.query, match);
  return search;
}

bool comes_before(const SearchHit& a, const SearchHit& b) {
  return std::tie(b.timestamp_ms, b.id, a.match_source) < std::tie(a.timestamp_ms, a.id, b.match_source);
}

/// The events that may still take a place on the page: once the history's hits fill it, none older than the last.
SearchRequest events_request(const SearchRequest& request, const std::vector<SearchHit>& history) {
  SearchRequest narrowed = request;
  if (!history.empty() && std::ssize(history) >= std::max<int64_t>(request.query.limit, 1)) {
    narrowed.query.since_ms =
        std::max(request.query.since_ms.value_or(history.back().timestamp_ms), history.back().timestamp_ms);
  }
  return narrowed;
}

Result<std::vector<SearchHit>> search_tables(sql::Connection& store, const SearchRequest& request, const Match& match) {
  std::vector<SearchHit> hits;
  if (request.role != SearchRole::Assistant) hits = TRY(walk_search_matches(store, history_search(request, match)));
  if (request.role != SearchRole::Prompt) {
    const SearchRequest narrowed = events_request(request, hits);
    auto events = TRY(walk_search_matches(store, event_search(narrowed, match)));
    std::ranges::move(events, std::back_inserter(hits));
  }
  std::ranges::sort(hits, comes_before);
  hits.resize(std::min<size_t>(hits.size(), std::max<int64_t>(request.query.limit, 1)));
  return hits;
}

}  // namespace

Result<SearchRole> parse_search_role(std::string_view name) {
  if (const auto role = parse_name<SearchRole>(name)) return *role;
  return fail("search role must be one of all, user, assistant, prompt (got {})", name);
}

Result<std::vector<SearchHit>> search_history(sql::Connection& store, const SearchRequest& request) {
  TRY(validate_history_query(request.query));
  if (request.terms.empty()) return search_tables(store, request, std::nullopt);
  const Match match = build_fts_match(request.terms, request.raw);
  if (!match) return {};
  auto hits = search_tables(store, request, match);
  if (!hits && request.raw) return fail(check_raw_fts_query(std::move(hits.error())));
  return hits;
}

Result<Page<SearchHit>> search_history_page(sql::Connection& store, SearchRequest request) {
  const int64_t size = unbounded_page_size(request.query.limit);
  request.query.limit = size + 1;
  return cut_page(TRY(search_history(store, request)), size);
}

}  // namespace zarvick
