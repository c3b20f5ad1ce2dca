#pragma once

// Reading the events of one window of an agent database. An event is JSON text, or else that text compressed.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "providers/openclaw/database.h"
#include "providers/openclaw/snapshot.h"

namespace zarvick::openclaw {

/// From the database, or from the window's cold archive.
Result<Events> read_all_events(AgentDatabase& database, const Session& window);
/// The header, and the events from `first_seq` on.
Result<Events> read_event_window(AgentDatabase& database, std::string_view session_id, int64_t first_seq);
/// The first `HEAD_RECORDS` records. Unlike the others, this read checks no more than that they are JSON.
Result<json::Array> read_header_events(AgentDatabase& database, const Session& window);
/// Whether the nearest user message shortly before `seq` is a real prompt.
Result<bool> scan_prior_user_prompt(AgentDatabase& database, std::string_view session_id, int64_t seq);

/// The pairs [seq, event id] of the events from `low` to `high`, and of the newest `count`; both oldest first.
Result<json::Array> event_identities_between(AgentDatabase& database, std::string_view session_id, int64_t low,
                                             int64_t high);
Result<json::Array> latest_event_identities(AgentDatabase& database, std::string_view session_id, size_t count);

}  // namespace zarvick::openclaw
