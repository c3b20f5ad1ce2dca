#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"
#include "sql/query.h"

namespace zarvick {

/// A full-text index of a table: its name, and the columns of the table that it holds, in their order.
struct FullTextIndex {
  std::string_view name;
  std::span<const std::string_view> columns;
};

/// A few chosen rows of a table, indexed for as long as this lives in a full-text index of the connection's own
/// temporary schema that holds the same columns, cut into words by the same tokenizer. A match therefore finds among
/// them what the table's index would find. That pays for a prefix: each lookup of one in the table's index gathers the
/// matches of every word that begins with it in the whole table, whatever rows it is asked about, where here it reads
/// what the chosen rows hold.
class ProbedRows {
 public:
  /// Indexes the rows that `rows` selects: an id, then the index's columns in their order. No two may share an id.
  static Result<ProbedRows> index(sql::Connection& store, const FullTextIndex& index, const sql::Query& rows);

  ProbedRows(ProbedRows&& other) noexcept;
  ProbedRows& operator=(ProbedRows&&) = delete;
  ~ProbedRows();

  /// The ids of the rows that match, ascending.
  Result<std::vector<int64_t>> matching(const std::string& match) const;

  /// A statement that selects the ids of the rows indexed now that match its one argument.
  static std::string select_matching(const FullTextIndex& index);
  /// The index's columns of the table `alias`, as "alias.a, alias.b".
  static std::string columns_of(const FullTextIndex& index, std::string_view alias);

 private:
  ProbedRows(sql::Connection& store, const FullTextIndex& index) : store_(&store), index_(&index) {}

  sql::Connection* store_;
  const FullTextIndex* index_;
};

}  // namespace zarvick
