/*
 * Persists what a finished read of a session leaves behind and reads back what the next one needs.
 * One writer marks the session and its local presence as full, upserts the session's checkpoint
 * row and saves the parser state; the other stores the observation with a checkpoint of its own.
 * Both derive the time of the last event from session_events, so the events of the read must be
 * written before either runs. The loader returns only the record count and the diagnostics of the
 * session's checkpoint.
 */
#include "hydrate/checkpoint.h"

#include "base/number.h"
#include "base/time.h"
#include "hydrate/family.h"
#include "json/record.h"
#include "observations/checkpoint.h"
#include "transcript/cursor_state.h"
#include "transcript/cursor_store.h"

namespace zarvick {
namespace {

// The numbered parameters let one bound value serve the insert, the subqueries and the update.
// Both MAX subqueries give NULL for a session without events. On conflict, excluded carries their
// freshly computed results over, so they need not be written twice.
constexpr std::string_view UPSERT_SESSION_CHECKPOINT = R"(
  INSERT INTO session_hydration_checkpoints(
    source, session_id, location, source_stamp, parser_version, source_bytes, records_parsed, include_related,
    updated_ms, source_diagnostics_json, last_event_at_ms, last_tool_result_index)
  VALUES(?1, ?2, 'local', ?3, ?4, ?5, ?6, ?7, ?8, ?9,
         (SELECT MAX(ts_ms) FROM session_events WHERE source = ?1 AND session_id = ?2),
         (SELECT MAX(event_index) FROM session_events WHERE source = ?1 AND session_id = ?2))
  ON CONFLICT(source, session_id, location) DO UPDATE SET
    source_stamp = ?3, parser_version = ?4, source_bytes = ?5, records_parsed = ?6, include_related = ?7,
    updated_ms = ?8, source_diagnostics_json = ?9, last_event_at_ms = excluded.last_event_at_ms,
    last_tool_result_index = excluded.last_tool_result_index)";

// Both statements are plain updates: a session or a local presence that has no row yet gets none
// here, and that is no error.
Result<void> mark_session_full(sql::Connection& store, SessionKey session, std::string_view source_stamp) {
  TRY(
      store.execute("UPDATE sessions SET discovery_state = 'full', source_stamp = ?, parser_version = ? "
                    "WHERE source = ? AND session_id = ?",
                    source_stamp, HYDRATION_PARSER_VERSION, session.source, session.session_id));
  return store.execute(
      "UPDATE session_presences SET discovery_state = 'full' WHERE source = ? AND session_id = ? AND location = "
      "'local'",
      session.source, session.session_id);
}

// The caller must have checked that state.file is set, since it is dereferenced at once. The
// device and inode are stored only as a pair, so device 5 with inode 42 becomes "5:42", while
// either one alone leaves dev_ino unset.
void copy_cursor(ObservationCheckpoint& checkpoint, std::string_view source, const TranscriptCursorState& state) {
  const TranscriptFileCursor& file = *state.file;
  checkpoint.committed_offset = saturating_cast<int64_t>(file.offset);
  checkpoint.prefix_hash = file.prefix_hash;
  if (file.device && file.inode) checkpoint.dev_ino = fmt::format("{}:{}", *file.device, *file.inode);
  checkpoint.parser_state_json = transcript_cursor_state_to_json(source, state);
}

}  // namespace

Result<void> record_session_hydration(sql::Connection& store, SessionKey session, const HydrationOutcome& outcome,
                                      const HydrationDiagnostics& diagnostics) {
  TRY(mark_session_full(store, session, outcome.source_stamp));
  TRY(store.execute(UPSERT_SESSION_CHECKPOINT, session.source, session.session_id, outcome.source_stamp,
                    HYDRATION_PARSER_VERSION, saturating_cast<int64_t>(outcome.source_bytes), outcome.records_parsed,
                    outcome.include_related, current_time_ms(), json::to_text(diagnostics)));
  // Without a cursor state the row above is still written, and the parser state stored earlier
  // stays untouched.
  if (!outcome.checkpoint) return {};
  return save_parser_state(store, CursorCheckpoint{session}, *outcome.checkpoint);
}

Result<void> record_hydration_observation(sql::Connection& store, SourceObservation observation,
                                          const HydrationOutcome& outcome) {
  observation.updated_ms = current_time_ms();
  observation.access_state = "available";
  // A partial read keeps whatever discovery state the observation came with, so it never lowers
  // one that is already full.
  if (outcome.full) observation.discovery_state = "full";
  TRY(upsert_session_observation(store, observation, {.keep_texts = true}));

  ObservationCheckpoint checkpoint{.source_stamp = std::string(outcome.source_stamp),
                                   .parser_version = HYDRATION_PARSER_VERSION,
                                   .source_bytes = saturating_cast<int64_t>(outcome.source_bytes),
                                   .records_parsed = saturating_cast<int64_t>(outcome.records_parsed),
                                   .include_related = outcome.include_related,
                                   .updated_ms = observation.updated_ms};
  checkpoint.last_event_at_ms = TRY(session_last_event_ms(store, observation.key.session()));
  // A state can exist without a file cursor; the checkpoint then keeps its default cursor fields.
  if (outcome.checkpoint && outcome.checkpoint->file)
    copy_cursor(checkpoint, observation.key.source, *outcome.checkpoint);
  return upsert_observation_checkpoint(store, observation.key, checkpoint);
}

Result<StoredHydration> load_stored_hydration(sql::Connection& store, SessionKey session) {
  const auto row = TRY(store.find<std::pair<uint64_t, std::string>>(
      "SELECT COALESCE(records_parsed, 0), COALESCE(source_diagnostics_json, '') FROM session_hydration_checkpoints "
      "WHERE source = ? AND session_id = ? AND location = 'local'",
      session.source, session.session_id));
  if (!row) return StoredHydration();
  // Text that does not parse yields absent diagnostics instead of an error, which tells the caller
  // to compute them again.
  return StoredHydration{row->first, ok(json::parse_as<HydrationDiagnostics>(row->second))};
}

}  // namespace zarvick
