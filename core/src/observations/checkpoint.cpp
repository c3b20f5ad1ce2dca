/*
 * Keeps one checkpoint row per observation key, recording how far a read got and what it saw.
 * Writing is refused unless the observation itself is stored, and the write goes with a bump of
 * that observation's version inside one `sql::atomically` call. Loading looks the row up by the
 * same five key parts.
 */
#include "observations/checkpoint.h"

#include "observations/observation.h"
#include "sql/atomically.h"

namespace zarvick {
namespace {

// Parameters 1 to 5 are the key and 6 to 16 the checkpoint's fields in `RECORD_FIELDS` order,
// since `with_fields` hands them over by position. A change to that list must be matched here.
constexpr std::string_view UPSERT_CHECKPOINT = R"(
  INSERT INTO observation_hydration_checkpoints(
    source, session_id, location, connector_id, connector_instance, source_stamp, parser_version, last_event_at_ms,
    source_bytes, records_parsed, include_related, updated_ms, committed_offset, prefix_hash, dev_ino,
    parser_state_json)
  VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)
  ON CONFLICT(source, session_id, location, connector_id, connector_instance) DO UPDATE SET
    source_stamp = ?6, parser_version = ?7, last_event_at_ms = ?8, source_bytes = ?9, records_parsed = ?10,
    include_related = ?11, updated_ms = ?12, committed_offset = ?13, prefix_hash = ?14, dev_ino = ?15,
    parser_state_json = ?16)";

}  // namespace

Result<void> upsert_observation_checkpoint(sql::Connection& store, const ObservationKey& key,
                                           const ObservationCheckpoint& checkpoint) {
  std::vector<sql::ValueView> values;
  checkpoint.with_fields([&](const auto&... fields) { values = key_arguments(key, fields...); });
  return sql::atomically(store, [&]() -> Result<void> {
    // Looked up first, so a missing observation returns the failure before a row is written.
    if (!TRY(load_session_observation(store, key))) return fail("observation checkpoint requires an observation");
    TRY(store.execute(UPSERT_CHECKPOINT, values));
    return bump_observation_version(store, key);
  });
}

Result<std::optional<ObservationCheckpoint>> load_observation_checkpoint(sql::Connection& store,
                                                                         const ObservationKey& key) {
  return store.find<ObservationCheckpoint>(R"(
    SELECT source_stamp, parser_version, last_event_at_ms, source_bytes, records_parsed, include_related, updated_ms,
           committed_offset, prefix_hash, dev_ino, parser_state_json
    FROM observation_hydration_checkpoints
    WHERE source = ? AND session_id = ? AND location = ? AND connector_id = ? AND connector_instance = ?)",
                                           key_arguments(key));
}

}  // namespace zarvick
