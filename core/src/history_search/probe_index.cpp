#include "history_search/probe_index.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

namespace zarvick {
namespace {

std::string probe_name(const FullTextIndex& index) { return fmt::format("{}_probe", index.name); }

std::string probe_table(const FullTextIndex& index) { return fmt::format("temp.{}", probe_name(index)); }

/// The store's indexes use the default tokenizer and keep every word's positions, and so does this one; it keeps no
/// copy of the text.
Result<void> create_probe(sql::Connection& store, const FullTextIndex& index) {
  return store.execute(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5({}, content='')",
                                   probe_table(index), fmt::join(index.columns, ", ")));
}

Result<void> clear_probe(sql::Connection& store, const FullTextIndex& index) {
  return store.execute(fmt::format("INSERT INTO {}({}) VALUES ('delete-all')", probe_table(index), probe_name(index)));
}

}  // namespace

Result<ProbedRows> ProbedRows::index(sql::Connection& store, const FullTextIndex& index, const sql::Query& rows) {
  TRY(create_probe(store, index));
  TRY(clear_probe(store, index));  // In case an earlier search could not clear it.
  ProbedRows probed(store, index);
  const auto insert = fmt::format("INSERT INTO {}(rowid, {}) ", probe_table(index), fmt::join(index.columns, ", "));
  TRY(store.execute(insert + rows.text, rows.arguments));
  return probed;
}

ProbedRows::ProbedRows(ProbedRows&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), index_(other.index_) {}

ProbedRows::~ProbedRows() {
  if (store_) (void)clear_probe(*store_, *index_);  // The next use clears it too.
}

Result<std::vector<int64_t>> ProbedRows::matching(const std::string& match) const {
  return store_->all<int64_t>(select_matching(*index_) + " ORDER BY rowid", match);
}

std::string ProbedRows::select_matching(const FullTextIndex& index) {
  return fmt::format("SELECT rowid FROM {} WHERE {} MATCH ?", probe_table(index), probe_name(index));
}

std::string ProbedRows::columns_of(const FullTextIndex& index, std::string_view alias) {
  std::string columns;
  for (const std::string_view column : index.columns) {
    columns += fmt::format("{}{}.{}", columns.empty() ? "" : ", ", alias, column);
  }
  return columns;
}

}  // namespace zarvick
