#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "sql/connection.h"
#include "support/result.h"

namespace zarvick {

/// What the store says about sessions, without the columns that depend on the clock or on the order of writes.
inline std::string content_of(sql::Connection& store) {
  std::vector<std::string> lines;
  for (const std::string_view table : {"sessions", "session_presences", "session_events", "tool_calls", "file_edits",
                                       "session_markers", "history", "session_relationships"}) {
    const auto fields =
        must(store.one<std::string>("SELECT group_concat(quote(name) || ', ' || name) FROM pragma_table_info(?) "
                                    "WHERE name NOT IN ('id', 'revision', 'created_ms', 'updated_ms', 'source_stamp')",
                                    table));
    const auto query = fmt::format("SELECT '{0} ' || json_object({1}) FROM {0} ORDER BY 1", table, fields);
    for (auto& line : must(store.all<std::string>(query))) lines.push_back(std::move(line));
  }
  return join(lines, "\n");
}

}  // namespace zarvick
