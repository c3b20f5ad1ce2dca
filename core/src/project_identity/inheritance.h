#pragma once

#include <optional>
#include <string>

#include "sql/connection.h"
#include "store/session_identity.h"

// A child session often has no working directory, or one that only gives a path key. It then takes the remote key of
// an ancestor. All of this runs inside the caller's transaction, if there is one.

namespace zarvick {

/// How many generations a key travels.
inline constexpr int MAX_INHERITANCE_DEPTH = 64;

/// The key that the session's ancestors offer, oldest relationship first.
Result<std::optional<std::string>> inherited_project_key(sql::Connection& store, SessionKey session);

enum class RefreshExtent {
  WholeStore,
  Scope,  ///< The sessions in the connection's `temp.identity_refresh_scope`.
};

/// Lets sessions without a remote key inherit one. Answers the rows changed.
Result<uint64_t> inherit_parent_project_keys(sql::Connection& store, RefreshExtent extent);
/// The same for the events of child sessions that have no row in `sessions`.
Result<uint64_t> inherit_event_project_keys(sql::Connection& store, RefreshExtent extent);

}  // namespace zarvick
