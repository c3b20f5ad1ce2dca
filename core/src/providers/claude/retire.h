#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "providers/claude/record_rows.h"
#include "sql/connection.h"

// Taking back rows that an earlier read, or an older version, wrote for a record and that it no longer yields.

namespace zarvick::claude {

/// Retires the local events, tool calls, file edits and markers of the record with this key. With `keep_own_marker`,
/// a record that has nothing but its record marker is left alone.
Result<void> retire_local_claude_record_rows(sql::Connection& store, std::string_view session_id, std::string_view key,
                                             bool keep_own_marker);

/// Older versions filed a record without an id as "{prefix}:{number}". Retires the one such record of the session
/// whose events are those of `rows`, and the tool calls and file edits of `rows` under any such id.
Result<void> retire_numbered_claude_rows(sql::Connection& store, std::string_view session_id, std::string_view prefix,
                                         const RecordRows& rows);

/// Moves a history row that is no prompt of its session to the session where it is one, or else deletes it.
Result<void> reconcile_claude_history_prompt(sql::Connection& store, std::string_view session_id, int64_t ts_ms,
                                             std::string_view text);

}  // namespace zarvick::claude
