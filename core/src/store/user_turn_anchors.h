#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/page.h"
#include "store/session_identity.h"

// Which user turns make up a page. A turn is all the user-turn rows of a session that share a turn key, wherever they
// lie in time.

namespace zarvick {

/// Holds for a `session_events` row of the main thread that is a human prompt or a tool's result.
inline constexpr std::string_view USER_TURN_PREDICATE =
    "(COALESCE(is_sidechain, 0) = 0 AND ((role = 'user' AND control_kind IS NULL) OR "
    "(role = 'tool_result' AND event_source = 'tool_result')))";

/// The row's non-empty message id, else "event:" and its row id.
std::string user_turn_key(TextView message_id, int64_t row_id);

struct UserTurnAnchor {
  std::string turn_key;
  /// The least time and the least id of the turn's rows, each taken by itself. Turns are ordered by it.
  EventCursor position;
  /// The turn key, when some row has it as its message id.
  std::optional<std::string> message_id;
  int64_t last_ts_ms = 0;

  EventCursor cursor() const { return position; }
};

/// The anchors of the first `limit` (at least 1) turns after the cursor. Call it inside a transaction.
Result<Page<UserTurnAnchor>> session_user_turns_page(sql::Connection& store, SessionKey session, int64_t limit,
                                                     std::optional<EventCursor> after);

}  // namespace zarvick
