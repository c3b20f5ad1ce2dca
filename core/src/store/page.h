#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/record.h"
#include "json/record.h"
#include "sql/connection.h"
#include "sql/query.h"

// Pages are read by keyset: a cursor holds the ordering keys of the last row that was handed out, and a query asks
// for one row more than its page to learn whether another page follows.

namespace zarvick {

inline constexpr int64_t MAX_PAGE_SIZE = 1000;

constexpr int64_t page_size(int64_t limit) { return std::clamp<int64_t>(limit, 1, MAX_PAGE_SIZE); }

/// For the listings that have no largest page; leaves room for the extra row.
constexpr int64_t unbounded_page_size(int64_t limit) {
  return std::clamp<int64_t>(limit, 1, std::numeric_limits<int64_t>::max() - 1);
}

/// A position among rows that all have a time.
struct EventCursor {
  int64_t ts_ms = 0;
  int64_t id = 0;

  RECORD_FIELDS(ts_ms, id)
  static constexpr json::Form JSON_FORM{.camel_case = true};
  auto operator<=>(const EventCursor&) const = default;
};

/// A position among rows that may have no time; those come after all others.
struct EvidenceCursor {
  std::optional<int64_t> ts_ms;
  int64_t id = 0;

  RECORD_FIELDS(ts_ms, id)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

/// Rows that tell their own position with `cursor()`.
template <class Row>
struct Page {
  std::vector<Row> rows;
  /// Present exactly when more rows follow.
  std::optional<decltype(std::declval<Row>().cursor())> next_cursor;
};

/// The page of the first `size` rows, which must be positive.
template <class Row>
Page<Row> cut_page(std::vector<Row> rows, int64_t size) {
  if (std::ssize(rows) <= size) return {std::move(rows), std::nullopt};
  rows.resize(static_cast<size_t>(size));
  auto cursor = rows.back().cursor();
  return {std::move(rows), std::move(cursor)};
}

/// Reads one page of an ordered query that has no LIMIT yet; `limit` is clamped by `page_size`.
template <class Row>
Result<Page<Row>> read_page(sql::Connection& store, sql::Query query, int64_t limit) {
  const int64_t size = page_size(limit);
  query.add(" LIMIT ?", size + 1);
  return cut_page(TRY(store.all<Row>(query.text, query.arguments)), size);
}

}  // namespace zarvick
