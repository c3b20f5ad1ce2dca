#include "store/schema/apply.h"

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
#include "store/schema/tables.h"

namespace zarvick {
namespace {

// Every commit adds a segment to the events' index, and a sweep's statements add one to the prompts' index for nearly
// every prompt, since each statement that opens a journal makes it write out what it holds. Merging them 16 at a time,
// not 4, rewrites each entry half as often.
constexpr std::string_view FULL_TEXT_INDEXES[] = {"session_events_fts", "history_fts"};

std::string merge_late_sql(std::string_view index) {
  return fmt::format("INSERT INTO {0}({0}, rank) VALUES ('automerge', 16), ('crisismerge', 64)", index);
}

// A script keeps a trigger that exists, so one with an older body is dropped first. `revisions` name its changes.
Result<void> drop_outdated_trigger(sql::Connection& store, std::string_view trigger, MigrationNames revisions) {
  if (TRY(has_schema_migrations(store, revisions))) return {};
  TRY(drop_object(store, ObjectType::Trigger, trigger));
  return record_schema_migrations(store, revisions);
}

Result<void> create_evidence_tables(sql::Connection& store) {
  const auto before = TRY(SchemaObjects::read(store));
  TRY(drop_outdated_trigger(store, "history_au", {"history_fts_update_of_v1", "fts_update_changed_only_v1"}));
  TRY(store.execute_script(EVIDENCE_TABLES_SCRIPT));
  TRY(store.execute_script(FULL_TEXT_TRIGGERS_SCRIPT));
  for (const auto index : FULL_TEXT_INDEXES) {
    if (!before.has(index)) TRY(store.execute_script(merge_late_sql(index)));
  }
  // A new index starts empty. Older rows could not be found in it, and deleting one would corrupt it.
  for (const auto* table : {"history", "session_events"}) {
    const auto index = fmt::format("{}_fts", table);
    if (!before.has(table) || before.has(index)) continue;
    TRY(store.execute_script(fmt::format("INSERT INTO {0}({0}) VALUES ('rebuild')", index)));
  }
  return migrate_check_lists(store);
}

Result<void> create_session_tables(sql::Connection& store) {
  TRY(drop_outdated_trigger(store, "delete_session_hydration_state",
                            {"session_delete_continuity_reopen_v1", "session_delete_edge_seeks_v1"}));
  TRY(store.execute_script(RELATIONSHIP_TABLE_SCRIPT));
  TRY(store.execute_script(SESSION_TABLES_SCRIPT));
  TRY(store.execute_script(SESSION_DELETE_TRIGGERS_SCRIPT));
  // Before the trigger that names them.
  TRY(ensure_table_columns(store, "transcript_cursors", CURSOR_STAMP_COLUMNS));
  return store.execute_script(CURSOR_STAMP_TRIGGER_SCRIPT);
}

// Its triggers name columns of the events that older stores gain only in later steps. A new table of summaries has
// none, whatever the sync that last kept them recorded.
Result<void> create_usage_totals(sql::Connection& store) {
  const auto before = TRY(SchemaObjects::read(store));
  TRY(drop_outdated_trigger(store, "session_usage_totals_update", {USAGE_TOTALS_CHANGED_ONLY_MIGRATION}));
  if (!before.has("session_usage_totals")) TRY(store.execute_script("DROP TABLE IF EXISTS session_usage_kept_through"));
  return store.execute_script(USAGE_TOTALS_SCRIPT);
}

// No step tests these names, since the steps they stand for run every time; the currency checks do.
Result<void> record_schema_generations(sql::Connection& store) {
  return record_schema_migrations(
      store,
      {"export_capture_retired_v1", "session_events_fts_update_of_v1", "session_events_fts_write_unit_v1",
       "session_markers_combined_v1", "session_events_raw_facts_v1", "session_project_key_v1", "session_markers_v1"});
}

// Each step relies on the tables and columns of those before it.
// clang-format off
constexpr Result<void> (*STEPS[])(sql::Connection&) = {
    create_migration_ledger,        drop_export_capture_objects, create_evidence_tables,
    create_session_tables,          drop_trajectory_store,       migrate_relationship_keys,
    migrate_tool_result_fidelity,   migrate_evidence_location,   add_later_columns,
    migrate_local_presences,        drop_replaced_indexes,       create_store_indexes,
    create_usage_totals,
    record_schema_generations,      migrate_marker_payloads,     migrate_claude_standalone_records,
    recreate_session_requests_view, migrate_observation_schema,  create_retention_tables,
    apply_change_feed_schema,       create_retention_indexes,    purge_retired_sources,
};
// clang-format on

}  // namespace

Result<void> apply_store_schema(sql::Connection& store) {
  for (const auto step : STEPS) TRY(step(store));
  return {};
}

}  // namespace zarvick
