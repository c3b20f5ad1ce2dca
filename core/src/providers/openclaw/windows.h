#pragma once

// Listing an agent database. Only windows that have a transcript are listed, and their events are not read.

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/openclaw/database.h"
#include "providers/openclaw/snapshot.h"

namespace zarvick::openclaw {

/// Every conversation, newest first. Fails with `too_many` when the windows exceed `MAX_DATABASE_SESSIONS`.
Result<std::vector<Conversation>> list_conversations(AgentDatabase& database, std::string_view too_many);

/// The conversation that the store knows by this id, if it is still there. The id must be one of this agent's.
Result<std::optional<Conversation>> capture_window_session(AgentDatabase& database, std::string_view session_id);

/// The error for an id that a database does not hold.
Failure not_in_this_database();

}  // namespace zarvick::openclaw
