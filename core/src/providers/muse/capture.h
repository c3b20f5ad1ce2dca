#pragma once

#include <cstdint>

#include "providers/muse/edges.h"
#include "providers/muse/writer.h"

namespace zarvick::muse {

struct Capture {
  /// Of the session's own log.
  WriteSummary written;
  /// The session and the subagents that were written with it.
  SessionIds sessions;
  /// The subagents whose logs are gone.
  SessionIds cleared;
  /// The logs of the session's own children that a spawn call accounts for: all but its reminders'.
  uint64_t spawned_children = 0;
  uint64_t unidentified_logs = 0;
};

/// Writes a log that has metadata and, if they were read, its subagents' logs with an edge to each, in the caller's
/// transaction. A subagent whose log is gone is cleared; one whose log has lost its metadata stays as it is stored.
Result<Capture> capture_muse_session(sql::Connection& store, const Log& log);

}  // namespace zarvick::muse
