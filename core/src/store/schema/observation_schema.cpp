/*
 * Creates the tables that record a session once per source, location, connector and connector
 * instance, and tests whether a store has them complete. The migration creates what is missing,
 * seeds observations from the presences once, gives each unversioned observation a version, and
 * adds columns that older tables lack. It ends with the same check that callers can run on their
 * own, so both agree on what complete means. The migration ledger must exist beforehand, because
 * the seeding records its name there.
 */
#include "store/schema/observation_schema.h"

#include "store/schema/columns.h"
#include "store/schema/ledger.h"

namespace zarvick {
namespace {

// The ledger name of the seeding. Under another name the seeding would run again in existing
// stores, and bring back seeded observations that have been deleted since.
constexpr std::string_view SEEDED_FROM_PRESENCES = "connector_observations_v1";

// Each statement can be repeated: existing objects stay as they are, and the clock keeps its
// version because the insert of its single row is ignored. For the same reason a column added here
// does not reach an existing table, which needs `ensure_table_columns` as well. Versions have no
// foreign key and are removed by a trigger. The sessions' trigger deletes checkpoints and evidence
// itself, since SQLite cascades only on connections that enforce foreign keys.
constexpr std::string_view OBSERVATION_TABLES_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS session_observations (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    location TEXT NOT NULL CHECK(location IN ('local','remote')),
    connector_id TEXT NOT NULL CHECK(length(trim(connector_id)) > 0),
    connector_instance TEXT NOT NULL CHECK(length(trim(connector_instance)) > 0),
    raw_locator TEXT,
    source_stamp TEXT,
    discovery_state TEXT NOT NULL DEFAULT 'shallow' CHECK(discovery_state IN ('shallow','full')),
    access_state TEXT NOT NULL DEFAULT 'available' CHECK(access_state IN ('available','unavailable','withdrawn')),
    updated_ms INTEGER NOT NULL,
    first_prompt TEXT,
    last_assistant_text TEXT,
    PRIMARY KEY(source, session_id, location, connector_id, connector_instance)
);

CREATE TABLE IF NOT EXISTS observation_clock (
    singleton INTEGER PRIMARY KEY CHECK(singleton=1),
    version INTEGER NOT NULL
);

INSERT OR IGNORE INTO observation_clock(singleton, version) VALUES (1, 0);

CREATE TABLE IF NOT EXISTS observation_versions (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    location TEXT NOT NULL,
    connector_id TEXT NOT NULL,
    connector_instance TEXT NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY(source, session_id, location, connector_id, connector_instance)
);

CREATE TRIGGER IF NOT EXISTS delete_observation_version AFTER DELETE ON session_observations BEGIN
    DELETE FROM observation_versions
    WHERE source = OLD.source AND session_id = OLD.session_id AND location = OLD.location
      AND connector_id = OLD.connector_id AND connector_instance = OLD.connector_instance;
END;

CREATE TABLE IF NOT EXISTS observation_hydration_checkpoints (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    location TEXT NOT NULL,
    connector_id TEXT NOT NULL,
    connector_instance TEXT NOT NULL,
    source_stamp TEXT,
    parser_version INTEGER NOT NULL,
    last_event_at_ms INTEGER,
    source_bytes INTEGER NOT NULL,
    records_parsed INTEGER NOT NULL,
    include_related INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL,
    committed_offset INTEGER NOT NULL DEFAULT 0,
    prefix_hash TEXT,
    dev_ino TEXT,
    parser_state_json TEXT,
    PRIMARY KEY(source, session_id, location, connector_id, connector_instance),
    FOREIGN KEY(source, session_id, location, connector_id, connector_instance)
        REFERENCES session_observations(source, session_id, location, connector_id, connector_instance)
        ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS observation_discovery_skips (
    source TEXT NOT NULL,
    location TEXT NOT NULL,
    connector_id TEXT NOT NULL,
    connector_instance TEXT NOT NULL,
    locator TEXT NOT NULL,
    stamp TEXT NOT NULL,
    updated_ms INTEGER NOT NULL,
    PRIMARY KEY(source, location, connector_id, connector_instance, locator)
);

CREATE TABLE IF NOT EXISTS canonical_evidence_protection (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    record_identity TEXT NOT NULL,
    PRIMARY KEY(source, session_id, record_identity)
);

CREATE TRIGGER IF NOT EXISTS delete_canonical_evidence_protection AFTER DELETE ON sessions BEGIN
    DELETE FROM canonical_evidence_protection WHERE source = OLD.source AND session_id = OLD.session_id;
END;

CREATE TABLE IF NOT EXISTS observation_evidence (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    location TEXT NOT NULL,
    connector_id TEXT NOT NULL,
    connector_instance TEXT NOT NULL,
    evidence_uid TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    PRIMARY KEY(source, session_id, location, connector_id, connector_instance, evidence_uid),
    FOREIGN KEY(source, session_id, location, connector_id, connector_instance)
        REFERENCES session_observations(source, session_id, location, connector_id, connector_instance)
        ON DELETE CASCADE
);

CREATE TRIGGER IF NOT EXISTS delete_session_observations AFTER DELETE ON sessions BEGIN
    DELETE FROM observation_hydration_checkpoints WHERE source = OLD.source AND session_id = OLD.session_id;
    DELETE FROM observation_evidence WHERE source = OLD.source AND session_id = OLD.session_id;
    DELETE FROM session_observations WHERE source = OLD.source AND session_id = OLD.session_id;
END;
)sql";

// Covers what discovery loads of every observation of a connector, besides finding a locator's sessions. An earlier
// release gave the name an index that ends at the locator.
constexpr std::string_view LOCATOR_INDEX = "idx_observation_locator";
// Part of the text that is compared with the stored definition: after any change,
// `check_observation_schema` is false for an existing store until the migration has rebuilt the
// index.
constexpr std::string_view LOCATOR_INDEX_ON =
    "session_observations(source, location, connector_id, connector_instance, raw_locator, access_state, updated_ms, "
    "session_id, source_stamp)";

// `discovery_state` is NOT NULL in the target, and OR IGNORE would silently skip a presence
// without one instead of using the column's default; hence the COALESCE. An observation that
// already has the same key is kept.
constexpr std::string_view OBSERVE_PRESENCES = R"sql(
    INSERT OR IGNORE INTO session_observations (
        source, session_id, location, connector_id, connector_instance, raw_locator, source_stamp, discovery_state,
        access_state, updated_ms)
    SELECT source, session_id, location, 'legacy-unknown', 'default', raw_locator, source_stamp,
           COALESCE(discovery_state, 'shallow'), 'available', 0
    FROM session_presences)sql";

// A new version is the clock plus the rowid, so new versions are distinct and lie above the clock:
// with the clock at 10, the unversioned rowids 3 and 5 get 13 and 15, and the clock then moves to
// 15. Existing versions are kept, so a repeat without new observations changes nothing. The inner
// COALESCE serves a store without versions, where the maximum would be NULL and the clock's column
// refuses it. The observations' table must keep its rowid for this.
constexpr std::string_view VERSION_UNVERSIONED_OBSERVATIONS = R"sql(
    INSERT OR IGNORE INTO observation_versions (source, session_id, location, connector_id, connector_instance, version)
    SELECT source, session_id, location, connector_id, connector_instance,
           rowid + (SELECT version FROM observation_clock WHERE singleton = 1)
    FROM session_observations;

    UPDATE observation_clock SET version = MAX(version, COALESCE((SELECT MAX(version) FROM observation_versions), 0))
    WHERE singleton = 1;)sql";

struct ExpectedColumns {
  std::string_view table;
  // Refers to an array that lasts only as long as the object initialised with the list, so the
  // entries belong in a static table such as the one below.
  std::initializer_list<std::string_view> columns;
};

// Goes with the script above: a column that the code comes to depend on must be listed here too,
// or a store without it passes as complete. `observation_versions` and `observation_clock` are
// tested by name alone.
const ExpectedColumns EXPECTED_COLUMNS[] = {
    {"session_observations",
     {"source", "session_id", "location", "connector_id", "connector_instance", "raw_locator", "source_stamp",
      "discovery_state", "access_state", "updated_ms", "first_prompt", "last_assistant_text"}},
    {"observation_hydration_checkpoints",
     {"source", "session_id", "location", "connector_id", "connector_instance", "source_stamp", "parser_version",
      "last_event_at_ms", "source_bytes", "records_parsed", "include_related", "updated_ms", "committed_offset",
      "prefix_hash", "dev_ino", "parser_state_json"}},
    {"observation_discovery_skips",
     {"source", "location", "connector_id", "connector_instance", "locator", "stamp", "updated_ms"}},
    {"observation_evidence",
     {"source", "session_id", "location", "connector_id", "connector_instance", "evidence_uid", "payload_json"}},
    {"canonical_evidence_protection", {"source", "session_id", "record_identity"}},
};

Result<void> observe_presences(sql::Connection& store) { return store.execute_script(OBSERVE_PRESENCES); }

}  // namespace

Result<void> migrate_observation_schema(sql::Connection& store) {
  TRY(store.execute_script(OBSERVATION_TABLES_SCRIPT));
  // The index may exist under this name with fewer columns, which IF NOT EXISTS would leave in
  // place.
  TRY(create_index_as(store, LOCATOR_INDEX, index_definition(LOCATOR_INDEX, LOCATOR_INDEX_ON)));
  // Comes before the versioning, so that the seeded observations get their versions in the same
  // run.
  TRY(migrate_once(store, SEEDED_FROM_PRESENCES, observe_presences));
  // Not a one-time step: each run also picks up observations that have been left without a version
  // since the last.
  TRY(store.execute_script(VERSION_UNVERSIONED_OBSERVATIONS));
  TRY(ensure_table_columns(store, "observation_hydration_checkpoints", BYTE_CURSOR_COLUMNS));
  TRY(ensure_table_columns(store, "session_observations", {{"first_prompt"}, {"last_assistant_text"}}));

  // Read only now, because the snapshot has to include what the steps above created.
  const auto schema = TRY(SchemaObjects::read(store));
  // A table that still lacks something makes the migration fail here, instead of a later query.
  if (!TRY(check_observation_schema(store, schema))) return fail("incomplete connector observation schema");
  return {};
}

Result<bool> check_observation_schema(sql::Connection& store, const SchemaObjects& schema) {
  // Tables and triggers are mixed in this list, so the lookup ignores the type. These tests need
  // only the snapshot and come before those that query the store.
  if (!schema.has_all({"observation_versions", "observation_clock", "delete_observation_version",
                       "delete_session_observations", "delete_canonical_evidence_protection"}) ||
      schema.definition(ObjectType::Index, LOCATOR_INDEX) != index_definition(LOCATOR_INDEX, LOCATOR_INDEX_ON)) {
    return false;
  }
  for (const auto& [table, columns] : EXPECTED_COLUMNS) {
    if (!TRY(has_columns(store, table, columns))) return false;
  }
  // The tables alone are not enough: a store whose presences were never turned into observations
  // counts as incomplete, and so does one without a ledger.
  return has_schema_migrations(store, {SEEDED_FROM_PRESENCES});
}

}  // namespace zarvick
