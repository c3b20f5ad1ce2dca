#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "observations/key.h"
#include "sql/connection.h"

namespace zarvick {

/// The last full read of one observation.
struct ObservationCheckpoint {
  std::optional<std::string> source_stamp;
  int64_t parser_version = 0;
  std::optional<int64_t> last_event_at_ms;
  int64_t source_bytes = 0;
  int64_t records_parsed = 0;
  bool include_related = false;
  int64_t updated_ms = 0;
  /// Where the read of a transcript stopped, for a source that is read by cursor.
  int64_t committed_offset = 0;
  std::optional<std::string> prefix_hash;
  std::optional<std::string> dev_ino;
  std::optional<std::string> parser_state_json;

  RECORD_FIELDS(source_stamp, parser_version, last_event_at_ms, source_bytes, records_parsed, include_related,
                updated_ms, committed_offset, prefix_hash, dev_ino, parser_state_json)
};

/// Replaces the checkpoint of a stored observation, which gets a new version even when nothing differs.
Result<void> upsert_observation_checkpoint(sql::Connection& store, const ObservationKey& key,
                                           const ObservationCheckpoint& checkpoint);

Result<std::optional<ObservationCheckpoint>> load_observation_checkpoint(sql::Connection& store,
                                                                         const ObservationKey& key);

}  // namespace zarvick
