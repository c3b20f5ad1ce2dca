/*
 * Judges, without changing anything, whether a store is fit for a reader or due for migration.
 * Each check reads the schema's objects once and hands that reading on to the narrower tests,
 * which add the columns and the ledger. There are three grades: readable, which with its own
 * indexes is all that a reader asks for; complete, which adds the rest of the schema; and free of
 * leftovers, without which a complete store is still migrated.
 */
#include "store/schema/currency.h"

#include "store/schema/columns.h"
#include "store/schema/feed_schema.h"
#include "store/schema/indexes.h"
#include "store/schema/ledger.h"
#include "store/schema/migrations.h"
#include "store/schema/objects.h"
#include "store/schema/observation_schema.h"
#include "store/schema/requests_view.h"
#include "store/schema/retention.h"
#include "store/schema/retired.h"

namespace zarvick {
namespace {

using Names = std::initializer_list<std::string_view>;

// clang-format off
const Names BASE_TABLES = {
    "history", "history_fts", "session_events", "session_events_fts", "session_events_fts_defer", "session_markers",
    "tool_calls", "file_edits", "session_commit_links", "tags", "session_tags", "sessions", "session_presences",
    "session_hydration_checkpoints", "transcript_cursors", "grok_unified_usage", "grok_session_turns",
    "session_identity_correlations", "session_relationships", "session_continuity_evidence", "schema_migrations",
    "discovery_skips", "session_usage_totals"};

// A name does not tell an old trigger body from a new one. For delete_session_hydration_state, the
// two session_delete migrations required below do that.
const Names DELETE_TRIGGERS = {
    "delete_session_presences", "delete_session_hydration_state", "delete_session_identity_correlations",
    "delete_session_markers", "delete_session_continuity_evidence"};

// The migration that renews the body of the update trigger is asked for only by is_complete, so a
// store with the older body can still be read.
const Names USAGE_TOTAL_TRIGGERS = {
    "session_usage_totals_insert", "session_usage_totals_delete", "session_usage_totals_update"};

// Each name must be recorded by some step of apply_store_schema, or no store would ever count as
// readable. Several, such as session_project_key_v1, are recorded by record_schema_generations for
// this check alone.
const Names REQUIRED_MIGRATIONS = {
    "session_presences_local_backfill_v1", "session_relationships_v2", "session_markers_v1", "session_markers_v2",
    "session_markers_combined_v1", "session_events_tool_result_fidelity_v1", "session_delete_continuity_reopen_v1",
    "session_delete_edge_seeks_v1", "session_events_raw_facts_v1", "session_project_key_v1",
    "session_events_fts_update_of_v1", "history_fts_update_of_v1", "fts_update_changed_only_v1",
    "evidence_location_v1", "export_capture_retired_v1", "session_events_fts_write_unit_v1"};
// clang-format on

const Names EVENT_INDEXES = {"idx_session_events_source_page", "idx_session_events_page"};
// Indexes are looked up by type and name, so one whose definition changes needs a new name to be
// told from its predecessor.
const Names EVIDENCE_INDEXES = {"idx_tool_calls_page_v2", "idx_file_edits_page_v2", "idx_session_markers_page"};
const Names RELATIONSHIP_INDEXES = {"idx_session_relationships_parent", "idx_session_relationships_child",
                                    "idx_session_continuity_pending"};

// What every reader needs, whatever its indexes.
Result<bool> is_readable(sql::Connection& store, const SchemaObjects& schema) {
  // The order matters: BASE_TABLES includes schema_migrations, so the ledger is queried only once
  // its table is known to exist. The lookups in `schema` also spare a store that fails them the
  // queries that follow.
  return schema.has_all(BASE_TABLES) && schema.has_all(DELETE_TRIGGERS) && schema.has_all(USAGE_TOTAL_TRIGGERS) &&
         session_requests_view_is_current(schema) && TRY(has_schema_migrations(store, REQUIRED_MIGRATIONS)) &&
         TRY(check_store_columns(store)) && !TRY(retired_sources_present(store, schema));
}

// What a migration must bring about beyond what readers need. A store that fails only here, say
// for want of CHECK_LISTS_MIGRATION, goes on being read until it is migrated.
Result<bool> is_complete(sql::Connection& store, const SchemaObjects& schema) {
  return has_required_indexes(schema) && schema.has(ObjectType::Trigger, "transcript_cursor_stamp_reset") &&
         TRY(is_readable(store, schema)) && has_retention_tables(schema) && has_retention_indexes(schema) &&
         TRY(check_observation_schema(store, schema)) && TRY(change_feed_schema_is_current(store, schema)) &&
         TRY(has_schema_migrations(store, {CHECK_LISTS_MIGRATION, USAGE_TOTALS_CHANGED_ONLY_MIGRATION}));
}

// Whether the store is current for a reader whose queries rely on these groups of indexes.
Result<bool> verify_reader_schema(sql::Connection& store, std::initializer_list<Names> index_groups) {
  const auto schema = TRY(SchemaObjects::read(store));
  // Every index of every group must exist. A missing one ends the check before the ledger and the
  // columns are queried.
  for (const Names indexes : index_groups) {
    if (!schema.has_all(ObjectType::Index, indexes)) return false;
  }
  return is_readable(store, schema);
}

}  // namespace

Result<bool> store_needs_migration(sql::Connection& store) {
  const auto schema = TRY(SchemaObjects::read(store));
  // Legacy objects and the pending claude step do not make a store incomplete, so they are asked
  // for separately. The ledger query comes last and runs only on a complete store, which has a
  // ledger.
  return !TRY(is_complete(store, schema)) || has_legacy_objects(schema) ||
         TRY(claude_standalone_records_pending(store));
}

// Demands the complete schema, not just the retention tables and indexes.
Result<bool> has_retention_schema(sql::Connection& store) {
  return is_complete(store, TRY(SchemaObjects::read(store)));
}

// For callers with no reading of the schema at hand; is_complete passes its own to the other
// overload.
Result<bool> change_feed_schema_is_current(sql::Connection& store) {
  return change_feed_schema_is_current(store, TRY(SchemaObjects::read(store)));
}

Result<bool> presence_reader_schema_current(sql::Connection& store) {
  // The outer braces hold the groups and the inner ones the names: one group of one index.
  return verify_reader_schema(store, {{"idx_session_presences_location"}});
}

Result<bool> events_reader_schema_current(sql::Connection& store) {
  return verify_reader_schema(store, {EVENT_INDEXES});
}

Result<bool> catalog_reader_schema_current(sql::Connection& store) {
  return verify_reader_schema(
      store, {{"idx_sessions_recency", "idx_sessions_source_recency", "idx_session_presences_location"}});
}

Result<bool> evidence_reader_schema_current(sql::Connection& store) {
  return verify_reader_schema(store, {EVIDENCE_INDEXES});
}

Result<bool> user_turn_reader_schema_current(sql::Connection& store) {
  return verify_reader_schema(store, {EVENT_INDEXES, {"idx_session_events_session_message"}});
}

Result<bool> relationship_reader_schema_current(sql::Connection& store) {
  return verify_reader_schema(store, {RELATIONSHIP_INDEXES});
}

// The three groups together make eight indexes: two for events, three for evidence and three for
// relationships.
Result<bool> session_reader_schema_current(sql::Connection& store) {
  return verify_reader_schema(store, {EVENT_INDEXES, EVIDENCE_INDEXES, RELATIONSHIP_INDEXES});
}

}  // namespace zarvick
