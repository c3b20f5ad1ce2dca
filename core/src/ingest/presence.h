#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// Where a session and its rows are held. Retiring the evidence of one location never loses what the other holds.

namespace zarvick {

/// Adds the presence unless the session has it.
Result<void> insert_session_presence(sql::Connection& store, SessionKey session, Location location);

struct SessionPresenceRow {
  SessionKey session;
  Location location = Location::Local;
  TextView raw_locator;
  TextView source_stamp;
  TextView discovery_state;
};

/// Absent values keep the stored ones, and a presence that is "full" stays so.
Result<void> upsert_session_presence(sql::Connection& store, const SessionPresenceRow& row);

Result<bool> has_remote_presence(sql::Connection& store, SessionKey session);

/// Of the rows that match `condition`, deletes those held only at `location` and leaves those held at both to the
/// other location. Answers the rows deleted. The table and the condition are fixed texts, never outside input.
///
///     TRY(drop_location_rows(store, "session_events", "source = ? AND message_id = ?", {SOURCE, id}));
Result<uint64_t> drop_location_rows(sql::Connection& store, std::string_view table, std::string_view condition,
                                    const sql::Arguments& values, Location location = Location::Local);

/// Drops the local side of all the session's events, tool calls, file edits and markers.
Result<void> drop_local_session_rows(sql::Connection& store, SessionKey session);

/// The identities of the rows that a read has written.
using RowKeys = std::set<std::string, std::less<>>;

/// A table of a session's content, with the column that identifies a row within the session.
struct KeyedTable {
  std::string_view name;
  std::string_view key_column;
};

inline constexpr KeyedTable EVENTS_TABLE{"session_events", "event_uid"};
inline constexpr KeyedTable TOOL_CALLS_TABLE{"tool_calls", "tool_use_id"};
inline constexpr KeyedTable FILE_EDITS_TABLE{"file_edits", "tool_use_id"};
inline constexpr KeyedTable MARKERS_TABLE{"session_markers", "marker_uid"};

/// Drops the local side of the session's rows that are not among `kept`. Answers the rows deleted.
Result<uint64_t> drop_local_rows_except(sql::Connection& store, KeyedTable table, SessionKey session,
                                        const RowKeys& kept);

/// Makes the error flag of the session's local tool calls unknown again, except for those in `settled`.
Result<void> unsettle_tool_calls_except(sql::Connection& store, SessionKey session, const RowKeys& settled);

/// Takes a session that has no remote presence out of the catalog. Its relationships stay, and so do its events, tool
/// calls and file edits.
Result<void> forget_local_session(sql::Connection& store, SessionKey session);

}  // namespace zarvick
