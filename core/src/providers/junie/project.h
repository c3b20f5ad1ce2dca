#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// Only the index names a session's working directory. A session that has dropped out of the index keeps the directory
// of its stored events, provided that they came from the very journal that is being read. To know that, the session's
// local checkpoint remembers its "complete locator": the journal from which it was last written whole.

namespace zarvick {
struct TranscriptCursorState;
}

namespace zarvick::junie {

/// The session's working directory. When it has none any more, the stored directory and project keys are cleared.
Result<std::optional<std::string>> reconcile_project(sql::Connection& store, SessionKey session,
                                                     std::string_view journal_path, const json::Value& index_entry);

Result<void> save_complete_locator(sql::Connection& store, SessionKey session, std::string_view journal_path);

/// Copies the stored complete locator, if there is one, into a state that is about to replace the stored state.
Result<void> carry_complete_locator(sql::Connection& store, SessionKey session, TranscriptCursorState& state);

/// When the session was read in full from another journal, takes that back, along with its directory.
Result<void> mark_shallow_if_moved(sql::Connection& store, SessionKey session, std::string_view journal_path);

}  // namespace zarvick::junie
