#include "providers/junie/project.h"

#include "base/text.h"
#include "source/hydrate.h"
#include "transcript/cursor_store.h"

namespace zarvick::junie {
namespace {

constexpr std::string_view COMPLETE_LOCATOR = "junieCompleteLocatorV1";

constexpr std::string_view SHARED_EVENT_DIRECTORY = R"(
  SELECT MIN(e.cwd) FROM session_events e JOIN session_presences p USING (source, session_id)
  WHERE e.source = ?1 AND e.session_id = ?2 AND e.location IN ('local', 'both') AND e.cwd IS NOT NULL
    AND p.location = 'local' AND p.discovery_state = 'full' AND p.raw_locator = ?3
  GROUP BY e.source, e.session_id HAVING COUNT(DISTINCT e.cwd) = 1)";

constexpr std::string_view CLEAR_SESSION_PROJECT = R"(
  UPDATE sessions SET cwd = NULL, project_key = NULL, project_key_method = NULL WHERE source = ?1 AND session_id = ?2
    AND NOT EXISTS(SELECT 1 FROM session_presences WHERE source = ?1 AND session_id = ?2 AND location = 'remote'))";

constexpr std::string_view CLEAR_EVENT_PROJECTS = R"(
  UPDATE session_events SET project_key = NULL, project_key_method = NULL
  WHERE source = ?1 AND session_id = ?2 AND location = 'local' AND project_key IS NOT NULL)";

constexpr std::string_view SAVE_CHECKPOINT_STATE = R"(
  INSERT INTO session_hydration_checkpoints
    (source, session_id, location, parser_version, updated_ms, parser_state_json)
  VALUES (?1, ?2, 'local', ?3, CAST(strftime('%s', 'now') AS INTEGER) * 1000, ?4)
  ON CONFLICT(source, session_id, location) DO UPDATE SET parser_state_json = excluded.parser_state_json)";

constexpr std::string_view DOWNGRADE_PRESENCE = R"(
  UPDATE session_presences SET discovery_state = 'shallow'
  WHERE source = ?1 AND session_id = ?2 AND location = 'local' AND discovery_state = 'full' AND raw_locator <> ?3)";

constexpr std::string_view DOWNGRADE_OBSERVATIONS = R"(
  UPDATE session_observations SET discovery_state = 'shallow'
  WHERE source = ?1 AND session_id = ?2 AND location = 'local' AND discovery_state = 'full' AND raw_locator IS NOT ?3)";

constexpr std::string_view DOWNGRADE_SESSION = R"(
  UPDATE sessions SET discovery_state = CASE
    WHEN EXISTS(SELECT 1 FROM session_presences
                WHERE source = ?1 AND session_id = ?2 AND location = 'remote' AND discovery_state = 'full')
      OR EXISTS(SELECT 1 FROM session_observations
                WHERE source = ?1 AND session_id = ?2 AND location = 'remote' AND discovery_state = 'full')
    THEN 'full' ELSE 'shallow' END
  WHERE source = ?1 AND session_id = ?2)";

Result<std::optional<std::string>> remembered_directory(sql::Connection& store, SessionKey session,
                                                        std::string_view journal_path) {
  const auto state = TRY(load_parser_state(store, CursorCheckpoint{session}));
  if (state.extra[COMPLETE_LOCATOR].string() != journal_path) return std::nullopt;
  return store.find<std::string>(SHARED_EVENT_DIRECTORY, session.source, session.session_id, journal_path);
}

}  // namespace

Result<std::optional<std::string>> reconcile_project(sql::Connection& store, SessionKey session,
                                                     std::string_view journal_path, const json::Value& index_entry) {
  auto directory = index_entry.has_value() ? owned(index_entry["projectDir"].string())
                                           : TRY(remembered_directory(store, session, journal_path));
  if (!directory) {
    TRY(store.execute(CLEAR_SESSION_PROJECT, session.source, session.session_id));
    TRY(store.execute(CLEAR_EVENT_PROJECTS, session.source, session.session_id));
  }
  return directory;
}

Result<void> save_complete_locator(sql::Connection& store, SessionKey session, std::string_view journal_path) {
  auto state = TRY(load_parser_state(store, CursorCheckpoint{session}));
  state.extra.set(COMPLETE_LOCATOR, journal_path);
  return store.execute(SAVE_CHECKPOINT_STATE, session.source, session.session_id, HYDRATION_PARSER_VERSION,
                       transcript_cursor_state_to_json(session.source, state));
}

Result<void> carry_complete_locator(sql::Connection& store, SessionKey session, TranscriptCursorState& state) {
  auto locator = TRY(load_parser_state(store, CursorCheckpoint{session})).extra.take(COMPLETE_LOCATOR);
  if (locator.is_present()) state.extra.set(COMPLETE_LOCATOR, std::move(locator));
  return {};
}

Result<void> mark_shallow_if_moved(sql::Connection& store, SessionKey session, std::string_view journal_path) {
  if (TRY(store.change(DOWNGRADE_PRESENCE, session.source, session.session_id, journal_path)) == 0) return {};
  TRY(store.execute(DOWNGRADE_OBSERVATIONS, session.source, session.session_id, journal_path));
  TRY(store.execute(DOWNGRADE_SESSION, session.source, session.session_id));
  return store.execute(CLEAR_SESSION_PROJECT, session.source, session.session_id);
}

}  // namespace zarvick::junie
