#pragma once

#include <gtest/gtest.h>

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
