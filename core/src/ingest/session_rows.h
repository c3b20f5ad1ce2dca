#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// The `sessions` row of a session that was read in full.

namespace zarvick {

struct CatalogHooks;  // source/catalog.h

struct SessionRowUpdate {
  SessionKey session;
  TextView cwd;
  TextView git_branch;
  int64_t first_activity_ms = 0;
  int64_t last_activity_ms = 0;
  TextView last_assistant_text;
  TextView raw_path;
};

enum class SessionRowMode {
  /// For a part of a session: widens the stored activity window, and keeps the last assistant text unless given one.
  Merge,
  /// For a whole session: the window and the last assistant text become the given ones.
  Replace,
};

/// Writes the row as fully read, with its local presence. An absent directory, branch or path keeps the stored one,
/// the project key of `cwd` replaces one of no higher rank, and the path and the last assistant text stay when another
/// file owns the row. A source that has catalog hooks must pass them.
Result<void> upsert_session_row(sql::Connection& store, const SessionRowUpdate& update, SessionRowMode mode,
                                const CatalogHooks* hooks = nullptr);

/// Answers whether the title changed; an absent one changes nothing.
Result<bool> update_session_title(sql::Connection& store, SessionKey session, TextView title);

Result<bool> session_has_events(sql::Connection& store, SessionKey session);
Result<bool> has_session_markers(sql::Connection& store, SessionKey session);

/// `table` is the fixed name of a table with the columns `source` and `session_id`.
Result<int64_t> count_session_rows(sql::Connection& store, std::string_view table, SessionKey session);

}  // namespace zarvick
