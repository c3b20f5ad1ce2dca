#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// Rewriting a session from the assistant's own files must not change a row that remote evidence also backs. Both
// functions only read, inside the caller's transaction.

namespace zarvick::kit {

/// A digest of each remote-backed row of one session, by table and identity.
using RemoteBackedSnapshot = std::map<std::pair<std::string_view, std::string>, std::string>;

Result<RemoteBackedSnapshot> snapshot_remote_backed_rows(sql::Connection& store, SessionKey session);

/// Fails with "{SOURCE}_SHARED_EVIDENCE_CONFLICT" for the first row of `prior` that has changed or is gone.
Result<void> guard_remote_backed_evidence(sql::Connection& store, SessionKey session,
                                          const RemoteBackedSnapshot& prior);

}  // namespace zarvick::kit
