#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "observations/key.h"
#include "sql/connection.h"

// What connectors have seen of sessions. Every change gives an observation a new version from the store's clock, by
// which an outside connector can tell that it moved. The writers join the caller's transaction or open their own.

namespace zarvick {

struct SourceObservation {
  ObservationKey key;
  /// Where the connector found the session, in a form that the connector understands.
  std::optional<std::string> raw_locator;
  std::optional<std::string> source_stamp;
  /// "shallow" or "full". A stored "full" is never taken back.
  std::string discovery_state = "shallow";
  /// "available", "unavailable" or "withdrawn".
  std::string access_state = "available";
  /// A new time alone is no change.
  int64_t updated_ms = 0;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_assistant_text;

  RECORD_FIELDS(key, raw_locator, source_stamp, discovery_state, access_state, updated_ms, first_prompt,
                last_assistant_text)
};

/// What a write leaves of the stored observation.
struct ObservationWrite {
  /// Its first prompt and last assistant text.
  bool keep_texts = false;
  /// Its locator, stamp and texts, when it names the file that the session's row points at and the new one does not.
  bool sticky_locator = false;
};

/// Stores the observation and mirrors the location's leading observation into the session's presence.
Result<void> upsert_session_observation(sql::Connection& store, const SourceObservation& observation,
                                        ObservationWrite write = {});

Result<std::optional<SourceObservation>> load_session_observation(sql::Connection& store, const ObservationKey& key);

/// Ordered by location, connector id and instance.
Result<std::vector<SourceObservation>> list_session_observations(sql::Connection& store, SessionKey session);

/// Gives the observation a version above every earlier one.
Result<void> bump_observation_version(sql::Connection& store, const ObservationKey& key);

/// The version as callers hold it, "v1:{version}".
Result<std::optional<std::string>> load_observation_revision(sql::Connection& store, const ObservationKey& key);

}  // namespace zarvick
