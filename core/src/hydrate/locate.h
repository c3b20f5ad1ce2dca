#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "observations/observation.h"
#include "sql/connection.h"

namespace zarvick {

/// What the catalog knows of a session on this machine.
struct LocatedSession {
  /// Where its evidence lives: a transcript, a store, or a locator of the source's own form.
  std::optional<std::string> locator;
  bool fully_read = false;
  /// No sync has rewritten its row since a hydration read it, so what that hydration wrote still stands.
  bool last_written_by_hydration = false;
  /// The built-in connector's, if it has made one.
  std::optional<SourceObservation> observation;
};

/// The failure of a session that the catalog does not hold.
inline constexpr std::string_view SESSION_NOT_IN_CATALOG =
    "SESSION_NOT_FOUND: Run discoverSessions() before hydrating this session.";

/// Fails for a session without a local presence, and for one that only other local connectors have observed.
Result<LocatedSession> locate_session_for_hydration(sql::Connection& store, SessionKey session, bool by_store_path);

/// The built-in observation to record for a session that has none yet.
Result<SourceObservation> default_hydration_observation(sql::Connection& store, SessionKey session,
                                                        std::optional<std::string> locator);

}  // namespace zarvick
