#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "sql/connection.h"
#include "support/result.h"

namespace zarvick {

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

/// What the store says about sessions.
inline std::string content_of(sql::Connection& store) {
  static constexpr std::string_view TABLES[] = {"sessions",   "session_presences",    "session_events",
                                                "tool_calls", "file_edits",           "session_markers",
                                                "history",    "session_relationships"};
  return store_content(store, TABLES);
}

}  // namespace zarvick
