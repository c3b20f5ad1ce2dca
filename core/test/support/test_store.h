#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "store/open.h"
#include "support/result.h"

namespace zarvick {

/// A new store in a directory of its own.
struct TemporaryStore {
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = join_path(directory.path(), "store.db");
  sql::Connection store = must(open_store(path));

  int64_t number(std::string_view query) { return must(store.one<int64_t>(query)); }
  void run(std::string_view script) { must(store.execute_script(script)); }
};

/// What the store's tables say, one line for each row in a stable order, without the columns that depend on the clock
/// or on the order of writes.
inline std::string store_content(sql::Connection& store, std::span<const std::string_view> tables) {
  std::vector<std::string> lines;
  for (const std::string_view table : tables) {
    const auto fields =
        must(store.one<std::string>("SELECT group_concat(quote(name) || ', ' || name) FROM pragma_table_info(?) "
                                    "WHERE name NOT IN ('id', 'revision', 'created_ms', 'updated_ms', 'source_stamp')",
                                    table));
    const auto query = fmt::format("SELECT '{0} ' || json_object({1}) FROM {0} ORDER BY 1", table, fields);
    for (auto& line : must(store.all<std::string>(query))) lines.push_back(std::move(line));
  }
  return join(lines, "\n");
}

/// A test with a store of its own.
class TestStore : public testing::Test, public TemporaryStore {
 protected:
  std::string path_of(std::string_view name) const { return join_path(directory.path(), name); }
  sql::Connection connect() const { return must(open_store(path)); }

  /// A query's answer, as in "a|1|NULL; b|2|x".
  std::string rows(std::string_view query) {
    auto statement = must(store.query(query));
    std::vector<std::string> lines;
    while (must(statement.next())) {
      std::vector<std::string> cells;
      for (int column = 0; column < statement.column_count(); ++column)
        cells.push_back(shown(statement.column(column)));
      lines.push_back(join(cells, "|"));
    }
    return join(lines, "; ");
  }

 private:
  static std::string shown(const sql::ValueView& value) {
    if (value.is_null()) return "NULL";
    return value.type == sql::Type::Integer ? std::to_string(value.integer) : std::string(value.bytes);
  }
};

}  // namespace zarvick
