#pragma once

#include <array>
#include <string_view>

// Parts of the schema that queries must spell exactly as it does.

namespace zarvick {

/// The evidence tables whose rows carry a `location` of "local", "remote" or "both".
inline constexpr std::array<std::string_view, 4> EVIDENCE_LOCATION_TABLES = {"session_events", "tool_calls",
                                                                             "file_edits", "session_markers"};

/// The condition of `idx_session_events_claude_uid_unmatched`. SQLite uses the index only where a query repeats it.
inline constexpr std::string_view CLAUDE_UID_UNMATCHED =
    "source = 'claude' AND substr(event_uid, -2) = ':0' AND (message_id IS NULL OR event_uid <> message_id || ':0')";

}  // namespace zarvick
