#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "ingest/presence.h"
#include "providers/kit/label.h"
#include "providers/kit/write/history.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// Keeping the store in step with what an assistant's own files now say. All of this runs in the caller's transaction.

namespace zarvick::kit {

/// Fails with "{code}_ID_COLLISION" when the store holds the session under another file that still exists.
Result<void> check_native_id_collision(sql::Connection& store, const Label& label, std::string_view session_id,
                                       std::string_view native_path);

/// The condition that the row `s` of `sessions` has anything local.
const std::string& local_presence_condition_sql();

/// The query for `column` of the most trustworthy remote observation of session (?1, ?2) that has a value for it.
std::string remote_observation_sql(std::string_view column);

/// Whether the session has a row, local or not, in one of the tables.
Result<bool> has_rows_in(sql::Connection& store, SessionKey session, std::span<const KeyedTable> tables);

/// The identities of the rows that one read of a session produced.
struct KeptNativeIds {
  RowKeys events;
  RowKeys tool_calls;
  /// The tool calls whose error flag the read gave.
  RowKeys settled_tool_calls;
  RowKeys markers;
  RowKeys history;
};

/// Drops the local side of the session's events, tool calls and markers that are not kept, clears the error flags that
/// were not settled, and runs the history step. A plugin reads no file edits, so it leaves the session's alone: those
/// that source evidence applied stay.
Result<void> prune_stale_native_rows(sql::Connection& store, SessionKey session, const KeptNativeIds& kept,
                                     HistoryStep history = reconcile_history_rows);

/// Removes all that is local of a session. Its row goes too, or falls back on what remote evidence says.
Result<void> withdraw_local_session(sql::Connection& store, SessionKey session,
                                    HistoryStep history = reconcile_history_rows);

/// Withdraws every local session of the source that names this file, but for `keep`.
Result<void> find_sessions_sharing_raw_path(sql::Connection& store, std::string_view source,
                                            std::string_view native_path, TextView keep);

}  // namespace zarvick::kit
