#include "history_search/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "history_search/match_text.h"
#include "sql/probe.h"

namespace zarvick {
namespace {

using Hits = std::vector<SearchHit>;
/// A row of a window by its time and id.
using Candidate = std::pair<int64_t, int64_t>;

/// The newest rows of a table, by id, in which a text's density is sampled.
constexpr int64_t SAMPLE_ROWS = 1024;
/// What looking up one row in the full-text index costs, in matches that the direct query reads and sorts.
constexpr int64_t PROBE_COST_IN_MATCHES = 200;
/// A text with a prefix: every `PROBE_SAMPLE_STEP`th of the sampled rows is put in a probe index, where looking up
/// a row costs about as much as this many of the matches that the direct query gathers for a common prefix.
constexpr int64_t PROBE_SAMPLE_STEP = 32;
constexpr int64_t PROBED_ROW_COST_IN_MATCHES = 8;
/// What a row costs when every row of a range is tried: its read, and its share of the lookup of its run.
constexpr int64_t RANGE_ROW_COST_IN_MATCHES = 10;
constexpr int64_t WINDOW_SIZES[] = {2000, 6000, 20000};
constexpr int64_t LARGEST_WINDOW = std::ranges::max(WINDOW_SIZES);
/// How much denser than the newest rows the older ones may be hoped to match.
constexpr int64_t ESTIMATE_FACTOR = 4;
/// The rows of a window are tried in batches, each twice as large as the one before. The first holds the rows that
/// the page should take at the sampled share of matches, this many times over, and at least `FIRST_BATCH`.
constexpr double FIRST_BATCH_MARGIN = 1.5;
constexpr int64_t FIRST_BATCH = 32;
/// Candidates whose ids lie closer than this are looked up in the full-text index as one run: reading the entries of
/// the rows between them costs less than a lookup of its own, which seeks the words in every segment of the index.
constexpr int64_t RUN_GAP = 1000;
/// Rows chosen by the ids in the JSON array of one argument.
constexpr std::string_view ID_LIST = "(SELECT value FROM json_each(?))";

class Walk {
 public:
  Walk(sql::Connection& store, const TableSearch& search)
      : store_(store),
        search_(search),
        spec_(search.spec),
        limit_(std::max<int64_t>(search.query.limit, 1)),
        probing_(search.match && may_hold_prefix(search.match->per_row)) {}

  Result<Hits> run() {
    if (TRY(windows_may_pay())) {
      if (auto hits = probing_ ? TRY(probe_newest_rows()) : TRY(search_windows())) return std::move(*hits);
    }
    return search_directly();
  }

 private:
  Result<bool> windows_may_pay() {
    if (limit_ >= LARGEST_WINDOW || !TRY(sql::index_exists(store_, spec_.time_index))) return false;
    return !search_.match || TRY(text_is_dense());
  }

  /// Whether probing the newest rows one by one should fill the page for less than the direct query costs, which reads
  /// every match. With a share d of the rows matching, of r in all, a page takes limit ÷ d probes and the direct query
  /// d × r matches. The share is taken from the newest rows by id, which costs at most as many matches.
  Result<bool> text_is_dense() {
    const auto last_id =
        TRY(store_.find<int64_t>(fmt::format("SELECT id FROM {} ORDER BY id DESC LIMIT 1", spec_.table)));
    if (!last_id || *last_id <= 0) return false;
    rows_ = *last_id;
    share_ = probing_ ? TRY(probed_share()) : TRY(indexed_share(*last_id));
    const double probe_cost = probing_ ? PROBED_ROW_COST_IN_MATCHES : PROBE_COST_IN_MATCHES;
    const double direct_cost = share_ * static_cast<double>(*last_id);
    return static_cast<double>(limit_) / share_ * probe_cost < direct_cost || TRY(range_is_small(direct_cost));
  }

  /// Whether a lower bound of time leaves so few rows that trying every one costs less than the direct query, which
  /// reads every match whatever the bound.
  Result<bool> range_is_small(double direct_cost) {
    if (!search_.query.since_ms) return false;
    rows_in_range_ = TRY(count_up_to(WINDOW_SIZES[0], indexed_page_query()));
    const double row_cost = probing_ ? PROBED_ROW_COST_IN_MATCHES : RANGE_ROW_COST_IN_MATCHES;
    return rows_in_range_ < WINDOW_SIZES[0] && static_cast<double>(rows_in_range_) * row_cost < direct_cost;
  }

  Result<double> indexed_share(int64_t last_id) const {
    const sql::Query sample(fmt::format("SELECT 1 FROM {0} WHERE {0} MATCH ? AND rowid > ?", spec_.index.name),
                            search_.match->narrowed, last_id - SAMPLE_ROWS);
    return static_cast<double>(TRY(count_up_to(SAMPLE_ROWS, sample))) / std::min(last_id, SAMPLE_ROWS);
  }

  /// The sample is thinned, since a probe index costs each row its whole text; spread over the newest rows, it takes
  /// in as many sessions as the full sample does. The direct query gathers every match of the prefix before it narrows
  /// them by role, so the share is taken of the text without that narrowing.
  Result<double> probed_share() const {
    const auto newest =
        TRY(store_.all<int64_t>(fmt::format("SELECT id FROM {} ORDER BY id DESC LIMIT {}", spec_.table, SAMPLE_ROWS)));
    std::vector<int64_t> sample;
    for (size_t index = 0; index < newest.size(); index += PROBE_SAMPLE_STEP) sample.push_back(newest[index]);
    const ProbedRows probed = TRY(probe(sample));
    const auto matched = TRY(probed.matching(search_.match->per_row));
    return static_cast<double>(matched.size()) / static_cast<double>(sample.size());
  }

  /// Absent when no window holds the whole answer.
  Result<std::optional<Hits>> search_windows() const {
    for (const int64_t size : WINDOW_SIZES) {
      const auto boundary = TRY(window_boundary(size));
      if (boundary && TRY(count_rows_at(*boundary, size)) >= size) break;  // Ties would leave the window unbounded.
      Hits hits = TRY(search_window(boundary));
      if (!boundary || std::ssize(hits) == limit_) return hits;
      if (!may_fill_page(std::ssize(hits), size)) break;
    }
    return std::nullopt;
  }

  /// Whether a larger window is worth trying after one of this size found so few.
  bool may_fill_page(int64_t found, int64_t size) const {
    if (found == 0) return size == WINDOW_SIZES[0];
    return found * (LARGEST_WINDOW / size) * ESTIMATE_FACTOR >= limit_;
  }

  /// The time of the last of the newest `size` rows; absent when the time range has fewer.
  Result<std::optional<int64_t>> window_boundary(int64_t size) const {
    auto query = indexed_page_query();
    query.add(fmt::format(" ORDER BY {} DESC LIMIT 1 OFFSET ?", spec_.rows.time_column), size - 1);
    return store_.find<int64_t>(query.text, query.arguments);
  }

  Result<int64_t> count_rows_at(int64_t time, int64_t bound) const {
    return count_up_to(bound, indexed_page_query().add(fmt::format(" AND {} = ?", spec_.rows.time_column), time));
  }

  Result<Hits> search_window(std::optional<int64_t> boundary) const {
    if (search_.match) return *TRY(search_window_in_runs(boundary, std::numeric_limits<int64_t>::max()));
    return search_window_at_once(boundary);
  }

  /// Every row of the window that passes the filters is a hit. The page is chosen by id first, so that only its own
  /// rows are read in full.
  Result<Hits> search_window_at_once(std::optional<int64_t> boundary) const {
    const std::string_view alias = spec_.rows.alias;
    sql::Query query(fmt::format("SELECT {0} FROM {1} {2} WHERE {2}.id IN (SELECT {2}.id {3}", spec_.select_list,
                                 spec_.table, alias, from_time_index()));
    query.add_if(fmt::format(" AND {} >= ?", spec_.rows.time_column), boundary);
    query.add(search_.filters);
    if (search_.exclusion) query.add(search_.exclusion->for_each_row);
    query.add(fmt::format(" {0} LIMIT ?) {0}", newest_first()), limit_);
    return store_.all<SearchHit>(query.text, query.arguments);
  }

  /// A text with a prefix: the rows that pass the filters are tried newest first with no window, since a probe index
  /// costs each only its own text, for as long as they cost less than the direct query would.
  Result<std::optional<Hits>> probe_newest_rows() const {
    const double rows = share_ * static_cast<double>(rows_) / PROBED_ROW_COST_IN_MATCHES;
    const int64_t most = std::max(static_cast<int64_t>(std::min(rows, 1e18)), rows_in_range_ + 1);
    return search_window_in_runs(std::nullopt, most);
  }

  /// The window's rows that pass the filters are read newest first, a batch at a time, and those of a batch that match
  /// are found together. Absent when more than `most` rows would have to be tried.
  Result<std::optional<Hits>> search_window_in_runs(std::optional<int64_t> boundary, int64_t most) const {
    Hits hits;
    std::optional<Candidate> after;
    int64_t tried = 0;
    for (int64_t batch = first_batch();; batch = std::min(2 * batch, LARGEST_WINDOW)) {
      const int64_t asked = std::min(batch, most - tried);
      if (asked <= 0) return std::nullopt;
      const auto candidates = TRY(read_candidates(boundary, after, asked));
      tried += std::ssize(candidates);
      const auto matched = probing_ ? TRY(probed_ids(candidates)) : TRY(matching_ids(candidates));
      auto found = TRY(read_hits(matched, limit_ - std::ssize(hits)));
      std::ranges::move(found, std::back_inserter(hits));
      if (std::ssize(hits) == limit_ || std::ssize(candidates) < asked) return hits;
      after = candidates.back();
    }
  }

  int64_t first_batch() const {
    const double rows = std::ceil(static_cast<double>(limit_) / share_ * FIRST_BATCH_MARGIN);
    return std::clamp(static_cast<int64_t>(std::min(rows, double{LARGEST_WINDOW})), FIRST_BATCH, LARGEST_WINDOW);
  }

  /// The next rows of the window that pass the filters, after `after`.
  Result<std::vector<Candidate>> read_candidates(std::optional<int64_t> boundary, std::optional<Candidate> after,
                                                 int64_t batch) const {
    const std::string_view time = spec_.rows.time_column;
    sql::Query query(fmt::format("SELECT {}, {}.id {}", time, spec_.rows.alias, from_time_index()));
    query.add_if(fmt::format(" AND {} >= ?", time), boundary);
    if (after) query.add(fmt::format(" AND ({}, {}.id) < (?, ?)", time, spec_.rows.alias), after->first, after->second);
    query.add(search_.filters).add(fmt::format(" {} LIMIT ?", newest_first()), batch);
    return store_.all<Candidate>(query.text, query.arguments);
  }

  /// The ids of the candidates that match, asking the full-text index once for each run of neighbouring ids.
  Result<std::vector<int64_t>> matching_ids(const std::vector<Candidate>& candidates) const {
    auto ids = ids_of(candidates);
    std::ranges::sort(ids);
    const std::string lookup =
        fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ? AND rowid BETWEEN ? AND ?", spec_.index.name);
    std::vector<int64_t> matched;
    for (auto run = ids.begin(); run != ids.end();) {
      auto end = std::adjacent_find(run, ids.end(), [](int64_t a, int64_t b) { return b - a > RUN_GAP; });
      if (end != ids.end()) ++end;
      for (const int64_t id : TRY(store_.all<int64_t>(lookup, search_.match->per_row, *run, *std::prev(end)))) {
        if (std::binary_search(run, end, id)) matched.push_back(id);
      }
      run = end;
    }
    return matched;
  }

  /// The ids of the candidates that match, found in a probe index of their rows.
  Result<std::vector<int64_t>> probed_ids(const std::vector<Candidate>& candidates) const {
    const ProbedRows probed = TRY(probe(ids_of(candidates)));
    return probed.matching(search_.match->per_row);
  }

  Result<ProbedRows> probe(const std::vector<int64_t>& ids) const {
    const std::string_view alias = spec_.rows.alias;
    return ProbedRows::index(store_, spec_.index,
                             sql::Query(fmt::format("SELECT {0}.id, {1} FROM {2} {0} WHERE {0}.id IN {3}", alias,
                                                    ProbedRows::columns_of(spec_.index, alias), spec_.table, ID_LIST),
                                        id_list(ids)));
  }

  /// The first `count` of these rows that are not left out, chosen by id first as a window is.
  Result<Hits> read_hits(const std::vector<int64_t>& ids, int64_t count) const {
    if (ids.empty()) return Hits{};
    const std::string_view alias = spec_.rows.alias;
    sql::Query query(
        fmt::format("SELECT {0} FROM {1} {2} WHERE {2}.id IN (SELECT {2}.id FROM {1} {2} WHERE {2}.id IN {3}",
                    spec_.select_list, spec_.table, alias, ID_LIST),
        id_list(ids));
    std::optional<ProbedRows> probed;
    if (search_.exclusion) query.add(TRY(exclusion_for(ids, probed)));
    query.add(fmt::format(" {0} LIMIT ?) {0}", newest_first()), count);
    return store_.all<SearchHit>(query.text, query.arguments);
  }

  /// The exclusion for these rows, with the rows it looks up in `probed` when it takes a probe index.
  Result<sql::Query> exclusion_for(const std::vector<int64_t>& ids, std::optional<ProbedRows>& probed) const {
    const auto& probed_exclusion = search_.exclusion->for_probed_rows;
    if (!probing_ || !probed_exclusion) return search_.exclusion->for_each_row;
    probed.emplace(
        TRY(ProbedRows::index(store_, probed_exclusion->index, sql::Query(probed_exclusion->rows, id_list(ids)))));
    return probed_exclusion->filter;
  }

  static std::vector<int64_t> ids_of(const std::vector<Candidate>& candidates) {
    std::vector<int64_t> ids;
    ids.reserve(candidates.size());
    for (const auto& candidate : candidates) ids.push_back(candidate.second);
    return ids;
  }

  static std::string id_list(const std::vector<int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

  Result<Hits> search_directly() const {
    sql::Query query(fmt::format("SELECT {} FROM ", spec_.select_list));
    if (search_.match) {
      query.add(fmt::format("{0} f JOIN {1} {2} ON f.rowid = {2}.id WHERE {0} MATCH ?", spec_.index.name, spec_.table,
                            spec_.rows.alias),
                search_.match->narrowed);
    } else {
      query.add(fmt::format("{} {} WHERE 1=1", spec_.table, spec_.rows.alias));
    }
    query.add(search_.filters);
    if (search_.exclusion) query.add(search_.exclusion->for_all_matches);
    query.add(fmt::format(" {} LIMIT ?", newest_first()), limit_);
    return store_.all<SearchHit>(query.text, query.arguments);
  }

  Result<int64_t> count_up_to(int64_t bound, const sql::Query& rows) const {
    const auto query = sql::Query("SELECT count(*) FROM (").add(rows).add(" LIMIT ?)", bound);
    return store_.one<int64_t>(query.text, query.arguments);
  }

  /// Selects the times within the query's bounds and cursor; no other filter applies.
  sql::Query indexed_page_query() const {
    sql::Query times(fmt::format("SELECT {} {}", spec_.rows.time_column, from_time_index()));
    push_time_range_filter(times, search_.query, spec_.rows);
    return times;
  }

  std::string from_time_index() const {
    return fmt::format("FROM {} {} INDEXED BY {} WHERE 1=1", spec_.table, spec_.rows.alias, spec_.time_index);
  }

  std::string newest_first() const {
    return fmt::format("ORDER BY {} DESC, {}.id DESC", spec_.rows.time_column, spec_.rows.alias);
  }

  sql::Connection& store_;
  const TableSearch& search_;
  const SearchSourceSpec& spec_;
  int64_t limit_;
  /// Whether the text is looked up in probe indexes of the rows tried.
  bool probing_;
  /// The share of the newest rows that match, once sampled, and the rows that it was taken of.
  double share_ = 1;
  int64_t rows_ = 0;
  /// The rows within the time bounds, when they were counted because they are few.
  int64_t rows_in_range_ = 0;
};

}  // namespace

Result<std::vector<SearchHit>> walk_search_matches(sql::Connection& store, const TableSearch& search) {
  return Walk(store, search).run();
}

}  // namespace zarvick
