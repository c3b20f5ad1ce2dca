#pragma once

#include "sql/connection.h"
#include "store/session_identity.h"

// Keeping the stored keys of sessions and their events current. A remote key is never replaced. Each function runs
// inside the caller's transaction, if there is one, and answers the rows it changed.

namespace zarvick {

/// Derives a key for every session that has none or could have a better one, or only for those of them whose rows
/// changed after the revision `since`.
Result<uint64_t> store_session_project_keys(sql::Connection& store, std::optional<int64_t> since = std::nullopt);

/// Copies each session's key onto those of its events that hold a weaker key, or another of equal rank.
Result<uint64_t> backfill_event_project_keys(sql::Connection& store);
/// The same for one session.
Result<uint64_t> backfill_event_project_keys(sql::Connection& store, SessionKey session);

/// Derives the key of one session afresh, then those of its descendants, and rewrites their events.
Result<uint64_t> recompute_session_project_key(sql::Connection& store, SessionKey session);

}  // namespace zarvick
