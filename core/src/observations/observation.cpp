/*
 * Stores what connectors report about sessions and keeps two derived records in step with it. A
 * write is validated, merged with the stored row where the caller asks for that, and upserted. It
 * is then mirrored into the one presence row of its location, and it gets a new version only if
 * the upsert changed a row. All of that runs inside one sql::atomically call, so observation,
 * presence and version move together. The loaders read the same rows back, and the revision is the
 * version in text form.
 */
#include "observations/observation.h"

#include "base/text.h"
#include "sql/atomically.h"

namespace zarvick {
namespace {

/// The part of an observation that describes one file.
struct ObservedFile {
  // These four travel together: they come either all from the report or all from the stored row,
  // so a stamp or text is not paired with the locator of another file.
  std::optional<std::string> raw_locator;
  std::optional<std::string> source_stamp;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_assistant_text;

  RECORD_FIELDS(raw_locator, source_stamp, first_prompt, last_assistant_text)
};

// ?13 is `keep_texts`.
constexpr std::string_view UPSERT_OBSERVATION = R"(
  INSERT INTO session_observations(source, session_id, location, connector_id, connector_instance, raw_locator,
                                   source_stamp, discovery_state, access_state, updated_ms, first_prompt,
                                   last_assistant_text)
  VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
  ON CONFLICT(source, session_id, location, connector_id, connector_instance) DO UPDATE SET
    raw_locator = excluded.raw_locator,
    source_stamp = excluded.source_stamp,
    discovery_state = iif(discovery_state = 'full', 'full', excluded.discovery_state),
    access_state = excluded.access_state,
    updated_ms = excluded.updated_ms,
    first_prompt = iif(?13, first_prompt, excluded.first_prompt),
    last_assistant_text = iif(?13, last_assistant_text, excluded.last_assistant_text)
  WHERE raw_locator IS NOT excluded.raw_locator
     OR source_stamp IS NOT excluded.source_stamp
     OR (discovery_state <> 'full' AND discovery_state IS NOT excluded.discovery_state)
     OR access_state IS NOT excluded.access_state
     OR (NOT ?13 AND (first_prompt IS NOT excluded.first_prompt
                      OR last_assistant_text IS NOT excluded.last_assistant_text)))";

// Picks one observation of the location to stand for all: connectors other than 'legacy-unknown'
// first, then available ones, then by connector id and instance. Discovery is judged apart from
// that choice. If the leading row is 'shallow' but another connector's row, or the presence
// already stored, is 'full', the presence is still 'full'.
constexpr std::string_view MIRROR_INTO_PRESENCE = R"(
  INSERT INTO session_presences(source, session_id, location, raw_locator, source_stamp, discovery_state)
  SELECT source, session_id, location, raw_locator, source_stamp,
         CASE WHEN EXISTS(SELECT 1 FROM session_observations o WHERE o.source = ?1 AND o.session_id = ?2
                                                                 AND o.location = ?3 AND o.discovery_state = 'full')
                OR EXISTS(SELECT 1 FROM session_presences p WHERE p.source = ?1 AND p.session_id = ?2
                                                              AND p.location = ?3 AND p.discovery_state = 'full')
              THEN 'full' ELSE discovery_state END
  FROM session_observations WHERE source = ?1 AND session_id = ?2 AND location = ?3
  ORDER BY connector_id = 'legacy-unknown', access_state != 'available', connector_id, connector_instance LIMIT 1
  ON CONFLICT(source, session_id, location) DO UPDATE SET
    raw_locator = excluded.raw_locator, source_stamp = excluded.source_stamp,
    discovery_state = excluded.discovery_state)";

// Runs before any SQL, because the upsert and the mirror compare these states as plain text, such
// as 'full' and 'available'.
Result<void> validate_observation(const SourceObservation& observation) {
  TRY(validate_observation_identity(observation.key));
  if (!is_one_of(observation.access_state, {"available", "unavailable", "withdrawn"}))
    return fail("invalid observation access state");
  if (!is_one_of(observation.discovery_state, {"shallow", "full"})) return fail("invalid observation discovery state");
  return {};
}

/// The stored observation, when its file owns the session's row and `reported` names another file.
Result<std::optional<ObservedFile>> load_observation_summary(sql::Connection& store,
                                                             const SourceObservation& reported) {
  // The join finds a row only if the stored locator equals the session's raw_path. A report
  // without a locator counts as the empty text, so it also differs from a stored path and leaves
  // that path in place.
  return store.find<ObservedFile>(R"(
    SELECT o.raw_locator, o.source_stamp, o.first_prompt, o.last_assistant_text
    FROM session_observations o JOIN sessions s ON s.source = o.source AND s.session_id = o.session_id
    WHERE o.source = ?1 AND o.session_id = ?2 AND o.location = ?3 AND o.connector_id = ?4
      AND o.connector_instance = ?5 AND o.raw_locator = s.raw_path AND o.raw_locator <> COALESCE(?6, ''))",
                                  key_arguments(reported.key, reported.raw_locator));
}

Result<ObservedFile> file_to_record(sql::Connection& store, const SourceObservation& reported, ObservationWrite write) {
  // With the sticky flag, a stored /a.jsonl that the session's row points at survives a report of
  // /b.jsonl. If the report names /a.jsonl itself, the lookup finds nothing and the report's newer
  // stamp and texts are taken.
  if (write.sticky_locator) {
    if (auto owner = TRY(load_observation_summary(store, reported))) return std::move(*owner);
  }
  return ObservedFile{reported.raw_locator, reported.source_stamp, reported.first_prompt, reported.last_assistant_text};
}

}  // namespace

Result<void> upsert_session_observation(sql::Connection& store, const SourceObservation& observation,
                                        ObservationWrite write) {
  TRY(validate_observation(observation));
  const ObservationKey& key = observation.key;
  // The lookup of the owning file belongs inside as well, since the values written depend on what
  // it finds.
  return sql::atomically(store, [&]() -> Result<void> {
    const ObservedFile file = TRY(file_to_record(store, observation, write));
    // The order is that of the statement's parameters: the key fills ?1 to ?5, the locator is ?6
    // and keep_texts is ?13. Both states and the time come from the report even when the file's
    // part was kept.
    const auto values =
        key_arguments(key, file.raw_locator, file.source_stamp, observation.discovery_state, observation.access_state,
                      observation.updated_ms, file.first_prompt, file.last_assistant_text, write.keep_texts);
    // The statement's WHERE skips a conflicting row that would stay the same, so a repeated report
    // counts zero changes. It compares with IS NOT, which also sees a move to or from null.
    // keep_texts matters only on a conflict; a first insert stores the texts it is given.
    const bool changed = TRY(store.change(UPSERT_OBSERVATION, values)) > 0;
    // This runs even when nothing changed, so a presence that is absent or out of step is set
    // right by a repeated report.
    TRY(store.execute(MIRROR_INTO_PRESENCE, key.source, key.session_id, key.location));
    // Without the condition, a repeated report would look like movement to a caller that compares
    // revisions.
    return changed ? bump_observation_version(store, key) : Result<void>();
  });
}

Result<std::optional<SourceObservation>> load_session_observation(sql::Connection& store, const ObservationKey& key) {
  TRY(validate_observation_identity(key));
  // The columns follow the order of SourceObservation's fields, with the key's five first. The
  // placeholders have no numbers, so they must follow the order of key_arguments.
  return store.find<SourceObservation>(R"(
    SELECT source, session_id, location, connector_id, connector_instance, raw_locator, source_stamp, discovery_state,
           access_state, updated_ms, first_prompt, last_assistant_text
    FROM session_observations
    WHERE source = ? AND session_id = ? AND location = ? AND connector_id = ? AND connector_instance = ?)",
                                       key_arguments(key));
}

Result<std::vector<SourceObservation>> list_session_observations(sql::Connection& store, SessionKey session) {
  return store.all<SourceObservation>(R"(
    SELECT source, session_id, location, connector_id, connector_instance, raw_locator, source_stamp, discovery_state,
           access_state, updated_ms, first_prompt, last_assistant_text
    FROM session_observations WHERE source = ? AND session_id = ? ORDER BY location, connector_id, connector_instance)",
                                      session.source, session.session_id);
}

Result<void> bump_observation_version(sql::Connection& store, const ObservationKey& key) {
  // One clock row serves all observations, so versions order changes across sessions and
  // connectors, and one observation's versions may have gaps. If the clock goes from 41 to 42,
  // this observation gets 42.
  const auto version = TRY(
      store.one<int64_t>("UPDATE observation_clock SET version = version + 1 WHERE singleton = 1 RETURNING version"));
  return store.execute(R"(
    INSERT INTO observation_versions(source, session_id, location, connector_id, connector_instance, version)
    VALUES(?, ?, ?, ?, ?, ?)
    ON CONFLICT(source, session_id, location, connector_id, connector_instance) DO UPDATE
    SET version = excluded.version)",
                       key_arguments(key, version));
}

// Gives nothing for a key that has no version row. Callers can compare two revisions for equality:
// a stored version 42 reads as "v1:42".
Result<std::optional<std::string>> load_observation_revision(sql::Connection& store, const ObservationKey& key) {
  TRY(validate_observation_identity(key));
  return store.find<std::string>(R"(
    SELECT 'v1:' || version FROM observation_versions
    WHERE source = ? AND session_id = ? AND location = ? AND connector_id = ? AND connector_instance = ?)",
                                 key_arguments(key));
}

}  // namespace zarvick
