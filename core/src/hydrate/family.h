#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "hydrate/result.h"
#include "source/hydrate.h"
#include "sql/connection.h"

// What the store holds of a session and the sessions it delegated to. Forks, resumes and continuations are no part of
// that family.

namespace zarvick {

/// In byte order, and never the session itself. None unless the request includes related sessions.
Result<std::vector<std::string>> hydration_related_sessions(sql::Connection& store, const HydrationRequest& request);

Result<std::optional<int64_t>> session_last_event_ms(sql::Connection& store, SessionKey session);

Result<HydrationCoverage> hydration_coverage_counts(sql::Connection& store, SessionKey session,
                                                    std::span<const std::string> related);

/// One for each child without an identity of its own.
Result<HydrationDiagnostics> unlinked_child_diagnostics(sql::Connection& store, SessionKey session);

/// One for each piece of continuity evidence that has not become an edge.
Result<HydrationDiagnostics> unresolved_continuity_diagnostics(sql::Connection& store, SessionKey session);

}  // namespace zarvick
