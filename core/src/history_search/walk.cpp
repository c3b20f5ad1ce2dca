#include "history_search/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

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

class Walk {
 public:
  Walk(sql::Connection& store, const TableSearch& search)
      : store_(store), search_(search), spec_(search.spec), limit_(std::max<int64_t>(search.query.limit, 1)) {}

  Result<Hits> run() {
    if (TRY(windows_may_pay())) {
      if (auto hits = TRY(search_windows())) return std::move(*hits);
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
    const sql::Query sample(fmt::format("SELECT 1 FROM {0} WHERE {0} MATCH ? AND rowid > ?", spec_.fts_table),
                            search_.match->narrowed, *last_id - SAMPLE_ROWS);
    const double sampled = std::min(*last_id, SAMPLE_ROWS);
    share_ = static_cast<double>(TRY(count_up_to(SAMPLE_ROWS, sample))) / sampled;
    return static_cast<double>(limit_) / share_ * PROBE_COST_IN_MATCHES < share_ * static_cast<double>(*last_id);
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
    if (search_.match && !has_prefix(search_.match->per_row)) return search_window_in_runs(boundary);
    return search_window_at_once(boundary);
  }

  /// The page is chosen by id first, so that only its own rows are read in full.
  Result<Hits> search_window_at_once(std::optional<int64_t> boundary) const {
    const std::string_view alias = spec_.rows.alias;
    sql::Query query(fmt::format("SELECT {0} FROM {1} {2} WHERE {2}.id IN (SELECT {2}.id {3}", spec_.select_list,
                                 spec_.table, alias, from_time_index()));
    if (search_.match) query.add(prefix_matches(search_.match->per_row));
    query.add_if(fmt::format(" AND {} >= ?", spec_.rows.time_column), boundary);
    query.add(search_.filters);
    if (search_.exclusion) query.add(search_.exclusion->for_each_row);
    query.add(fmt::format(" {0} LIMIT ?) {0}", newest_first()), limit_);
    return store_.all<SearchHit>(query.text, query.arguments);
  }

  /// Every lookup of a prefix gathers all its matches anew, so a text with one is looked up once for the whole window.
  sql::Query prefix_matches(const std::string& text) const {
    return sql::Query(
        fmt::format(" AND +{1}.id IN (SELECT rowid FROM {0} WHERE {0} MATCH ?)", spec_.fts_table, spec_.rows.alias),
        text);
  }

  static bool has_prefix(const std::string& text) { return text.find('*') != std::string::npos; }

  /// The window's rows that pass the filters are read newest first, a batch at a time, and those of a batch that match
  /// are found together.
  Result<Hits> search_window_in_runs(std::optional<int64_t> boundary) const {
    Hits hits;
    std::optional<Candidate> after;
    for (int64_t batch = first_batch();; batch = std::min(2 * batch, LARGEST_WINDOW)) {
      const auto candidates = TRY(read_candidates(boundary, after, batch));
      auto found = TRY(read_hits(TRY(matching_ids(candidates)), limit_ - std::ssize(hits)));
      std::ranges::move(found, std::back_inserter(hits));
      if (std::ssize(hits) == limit_ || std::ssize(candidates) < batch) return hits;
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
    std::vector<int64_t> ids;
    ids.reserve(candidates.size());
    for (const auto& candidate : candidates) ids.push_back(candidate.second);
    std::ranges::sort(ids);
    const std::string lookup =
        fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ? AND rowid BETWEEN ? AND ?", spec_.fts_table);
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

  /// The first `count` of these rows that are not left out, chosen by id first as a window is.
  Result<Hits> read_hits(const std::vector<int64_t>& ids, int64_t count) const {
    if (ids.empty()) return Hits{};
    const std::string_view alias = spec_.rows.alias;
    sql::Query query(fmt::format("SELECT {0} FROM {1} {2} WHERE {2}.id IN (SELECT {2}.id FROM {1} {2} WHERE {2}.id IN "
                                 "(SELECT value FROM json_each(?))",
                                 spec_.select_list, spec_.table, alias),
                     fmt::format("[{}]", fmt::join(ids, ",")));
    if (search_.exclusion) query.add(search_.exclusion->for_each_row);
    query.add(fmt::format(" {0} LIMIT ?) {0}", newest_first()), count);
    return store_.all<SearchHit>(query.text, query.arguments);
  }

  Result<Hits> search_directly() const {
    sql::Query query(fmt::format("SELECT {} FROM ", spec_.select_list));
    if (search_.match) {
      query.add(fmt::format("{0} f JOIN {1} {2} ON f.rowid = {2}.id WHERE {0} MATCH ?", spec_.fts_table, spec_.table,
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
  /// The share of the newest rows that match, once sampled.
  double share_ = 1;
};

}  // namespace

Result<std::vector<SearchHit>> walk_search_matches(sql::Connection& store, const TableSearch& search) {
  return Walk(store, search).run();
}

}  // namespace zarvick
