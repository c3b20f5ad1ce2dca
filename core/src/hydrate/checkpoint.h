#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "observations/observation.h"
#include "source/hydrate.h"
#include "sql/connection.h"

// What a hydration leaves behind for the next one. The writers run inside the caller's transaction.

namespace zarvick {

/// One completed read of a session.
struct HydrationOutcome {
  std::string_view source_stamp;
  uint64_t source_bytes = 0;
  uint64_t records_parsed = 0;
  /// Where the read stopped; null when no adapter read it.
  const TranscriptCursorState* checkpoint = nullptr;
  bool include_related = true;
  /// It covered every kind of evidence that a full read does.
  bool full = true;
};

/// Marks the session and its local presence as fully read, and stores the session's checkpoint.
Result<void> record_session_hydration(sql::Connection& store, SessionKey session, const HydrationOutcome& outcome,
                                      const HydrationDiagnostics& diagnostics);

/// Marks the observation as available, and as fully read if it was, and stores its checkpoint.
Result<void> record_hydration_observation(sql::Connection& store, SourceObservation observation,
                                          const HydrationOutcome& outcome);

/// What `record_session_hydration` kept of the last read.
struct StoredHydration {
  uint64_t records_parsed = 0;
  /// Absent when they were cleared or cannot be read.
  std::optional<HydrationDiagnostics> diagnostics;
};

Result<StoredHydration> load_stored_hydration(sql::Connection& store, SessionKey session);

}  // namespace zarvick
