#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "support/temporary_store.h"

namespace zarvick {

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
