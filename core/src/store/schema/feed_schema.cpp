/*
 * Brings the change feed of a store up to date, and checks without writing whether it is. Applying
 * it creates the feed's own tables, then gives each reported table a `revision` column, first
 * stamps, an index and triggers, and at last hands over to `sync_export_schema`. The steps build
 * on each other: stamping needs the clock, the triggers name the `revision` column, and restamping
 * needs both column and clock. The check looks for the same objects and stops at the first that is
 * missing or out of date.
 */
#include "store/schema/feed_schema.h"

#include "store/change_kind.h"
#include "store/schema/columns.h"
#include "store/schema/export_schema.h"
#include "store/schema/feed_triggers.h"
#include "store/schema/ledger.h"

namespace zarvick {
namespace {

// The ledger name for the one-time drop of the presence triggers. The check asks for it as well,
// so a new name makes existing stores count as out of date until they are migrated.
constexpr std::string_view FEED_GENERATION = "change_feed_v2";

// The primary key of `evidence_tombstones` allows one tombstone for each identity. INSERT OR
// IGNORE conflicts with the existing singleton on later runs, so a store keeps its epoch; on the
// first run, a random 10 would become 11.
constexpr std::string_view FEED_TABLES_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS evidence_tombstones (
    kind TEXT NOT NULL,
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    record_key TEXT NOT NULL,
    revision INTEGER NOT NULL,
    PRIMARY KEY (kind, source, session_id, record_key)
);

CREATE INDEX IF NOT EXISTS idx_evidence_tombstones_kind_revision ON evidence_tombstones(kind, revision);

CREATE TABLE IF NOT EXISTS consumer_cursors (
    name TEXT PRIMARY KEY,
    revision INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL,
    kinds TEXT NOT NULL DEFAULT '*'
);

CREATE TABLE IF NOT EXISTS change_feed_store (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    epoch INTEGER NOT NULL,
    export_schema_digest TEXT
);

CREATE TABLE IF NOT EXISTS change_feed_epochs (
    epoch INTEGER PRIMARY KEY,
    successor INTEGER NOT NULL,
    through_revision INTEGER NOT NULL,
    retired_kinds TEXT NOT NULL
);

-- An epoch is odd, so that 0 never names a store.
INSERT OR IGNORE INTO change_feed_store (singleton, epoch) VALUES (1, random() | 1);
)sql";

// The clock moves past each table, so that no two rows of the store share a revision.
constexpr std::string_view STAMP_UNSTAMPED_ROWS = R"sql(
    UPDATE {0} SET revision = rowid + (SELECT version FROM observation_clock WHERE singleton = 1) WHERE revision = 0;
    UPDATE observation_clock SET version = MAX(version, COALESCE((SELECT MAX(revision) FROM {0}), 0))
    WHERE singleton = 1;)sql";

// Shared by the code that creates the index and the code that looks for it; `session_markers`
// gives "idx_session_markers_revision".
std::string revision_index_name(const FeedTable& table) { return fmt::format("idx_{}_revision", table.name); }

// Whether the store has a change feed already.
Result<bool> change_feed_store_probe(sql::Connection& store, const SchemaObjects& schema) {
  // The table has to be ruled out first, because a SELECT from a missing table is an error and not
  // an empty result.
  if (!schema.has(ObjectType::Table, "change_feed_store")) return false;
  return store.has_row("SELECT 1 FROM change_feed_store WHERE singleton = 1");
}

Result<void> create_feed_tables(sql::Connection& store) {
  TRY(store.execute_script(FEED_TABLES_SCRIPT));
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so columns that an older store
  // lacks have to be added separately.
  TRY(ensure_table_columns(store, "change_feed_store", {{"export_schema_digest"}}));
  return ensure_table_columns(store, "consumer_cursors", {{"kinds", "TEXT NOT NULL DEFAULT '*'"}});
}

// A revision of 0 marks a row that has not been stamped. With the clock at 100, rowids 3 and 8
// become 103 and 108, and the clock moves to 108 before the next table. On a later run stamped
// rows are left alone. The index comes after the first stamping, which then need not maintain it.
Result<void> add_revisions(sql::Connection& store, const FeedTable& table) {
  TRY(ensure_table_columns(store, table.name, {{"revision", "INTEGER NOT NULL DEFAULT 0"}}));
  TRY(store.execute_script(fmt::format(STAMP_UNSTAMPED_ROWS, table.name)));
  return store.execute_script(
      fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}(revision)", revision_index_name(table), table.name));
}

Result<bool> feed_tables_are_current(sql::Connection& store, const SchemaObjects& schema) {
  // The order matters: the last query names `export_schema_digest` and would fail on a store
  // without that column. It asks only whether a digest is there; a changed column list shows in
  // the update triggers, whose guards name the export columns.
  return schema.has_all({"evidence_tombstones", "idx_evidence_tombstones_kind_revision", "observation_clock"}) &&
         TRY(has_columns(store, "consumer_cursors", {"kinds"})) &&
         TRY(has_columns(store, "change_feed_store", {"export_schema_digest"})) &&
         TRY(store.has_row("SELECT 1 FROM change_feed_store WHERE singleton = 1 AND export_schema_digest IS NOT NULL"));
}

Result<bool> feeds_its_changes(sql::Connection& store, const SchemaObjects& schema, const FeedTable& table) {
  return schema.has(revision_index_name(table)) && TRY(feed_triggers_are_current(store, schema, table)) &&
         TRY(has_columns(store, table.name, {"revision"}));
}

}  // namespace

Result<void> apply_change_feed_schema(sql::Connection& store) {
  // Both this snapshot and `had_feed` must be taken before `create_feed_tables`, which inserts the
  // very row that the probe looks for.
  const auto before = TRY(SchemaObjects::read(store));
  const bool had_feed = TRY(change_feed_store_probe(store, before));
  TRY(create_feed_tables(store));
  // Has to come before the loop, whose CREATE TRIGGER IF NOT EXISTS would otherwise keep the old
  // bodies. The snapshot may still list the dropped triggers, which does no harm: the loop creates
  // whatever is absent from the database itself.
  TRY(migrate_once(store, FEED_GENERATION, drop_presence_triggers));  // Their first bodies differed.
  for (const auto& table : feed_tables()) {
    // The column must exist before the triggers that read and assign it. If the triggers are
    // already there from an earlier run, stamping does not set them off, since their guard asks
    // for an unchanged revision.
    TRY(add_revisions(store, table));
    TRY(create_feed_triggers(store, before, table));
  }
  TRY(create_location_triggers(store, before));
  return sync_export_schema(store, had_feed);
}

Result<bool> change_feed_schema_is_current(sql::Connection& store, const SchemaObjects& schema) {
  if (!TRY(feed_tables_are_current(store, schema))) return false;
  for (const auto& table : feed_tables()) {
    if (!TRY(feeds_its_changes(store, schema, table))) return false;
  }
  return location_triggers_are_current(schema) && TRY(has_schema_migrations(store, {FEED_GENERATION}));
}

}  // namespace zarvick
