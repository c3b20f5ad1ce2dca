#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// A key of `store_settings` for each session whose usage is waiting to be replayed.

namespace zarvick::grok {

/// Whether the session's usage must still be replayed from Grok's usage log. Other tools that share the store set it.
Result<bool> has_grok_usage_replay_marker(sql::Connection& store, std::string_view session_id);

/// Call it in the transaction that imports the replay. A marker that is not there is no error.
Result<void> clear_grok_usage_replay_marker(sql::Connection& store, std::string_view session_id);

}  // namespace zarvick::grok
