/*
 * Finds and removes tables, triggers, indexes and rows that the store no longer uses. Detection
 * works from a schema snapshot and queries rows only where the catalog cannot answer. Detection
 * and removal build their object names from the same lists, so an object added to a list is both
 * noticed and dropped. The removals stop at the first error and open no transaction of their own.
 */
#include "store/schema/retired.h"

#include <algorithm>
#include <span>
#include <vector>

namespace zarvick {
namespace {

using enum ObjectType;

// Spliced as it stands into `IN (...)`, so the quotes belong to the value.
constexpr std::string_view RETIRED_SOURCES = "'trajectory', 'tovani'";

// clang-format off
constexpr std::string_view TABLES_WITH_SOURCES[] = {
    "sessions", "session_presences", "history", "session_events", "tool_calls", "file_edits", "session_markers",
    "session_relationships", "session_continuity_evidence", "session_commit_links", "session_tags",
    "session_hydration_checkpoints", "session_identity_correlations", "transcript_cursors", "discovery_skips",
    "session_observations", "observation_evidence", "observation_versions", "observation_hydration_checkpoints",
    "observation_discovery_skips", "canonical_evidence_protection"};

// These names only serve to build trigger and index names; the tables themselves are not dropped
// on their account.
constexpr std::string_view CAPTURED_TABLES[] = {
    "history", "session_events", "tool_calls", "file_edits", "sessions", "session_presences", "session_relationships",
    "session_commit_links", "trajectories", "session_observations", "observation_evidence", "session_markers"};

constexpr std::string_view REPLACED_INDEXES[] = {
    "idx_sessions_cwd", "idx_sessions_branch", "idx_sessions_last", "idx_sessions_source_last",
    "idx_tool_calls_session", "idx_file_edits_session", "idx_tool_calls_page", "idx_file_edits_page",
    "idx_observation_stamps", "idx_sessions_raw_path_identity"};
// clang-format on

struct NamedObject {
  ObjectType type;
  std::string name;
};

// `drop_all` follows this order, so the triggers go before the tables.
std::vector<NamedObject> trajectory_objects() {
  return {{Trigger, "trajectories_ai"},
          {Trigger, "trajectories_au"},
          {Trigger, "trajectories_ad"},
          {Table, "trajectory_fts"},
          {Table, "trajectories"}};
}

// The triggers and indexes of the former export capture.
std::vector<NamedObject> legacy_schema_object_names() {
  // The names are generated: `history` gives `delivery_history_insert`, `delivery_history_update`,
  // `delivery_history_delete` and `delivery_identity_history`. Twelve captured tables with four
  // objects each make 48, and three tables with five triggers each add 15, so the list has 63
  // entries.
  std::vector<NamedObject> objects;
  for (const auto table : CAPTURED_TABLES) {
    for (const auto* event : {"insert", "update", "delete"}) {
      objects.push_back({Trigger, fmt::format("delivery_{}_{}", table, event)});
    }
    objects.push_back({Index, fmt::format("delivery_identity_{}", table)});
  }
  for (const auto* table : {"delivery_journal", "delivery_shadow", "history_export_pages"}) {
    for (const auto* purpose : {"cap_insert", "count_insert", "cap_update", "count_update", "count_delete"}) {
      objects.push_back({Trigger, fmt::format("{}_{}", table, purpose)});
    }
  }
  return objects;
}

bool has_any(const SchemaObjects& schema, std::span<const NamedObject> objects) {
  return std::ranges::any_of(objects, [&](const NamedObject& object) { return schema.has(object.type, object.name); });
}

Result<void> drop_all(sql::Connection& store, std::span<const NamedObject> objects) {
  for (const auto& [type, name] : objects) TRY(drop_object(store, type, name));
  return {};
}

Result<bool> has_retired_source_rows(sql::Connection& store, const SchemaObjects& schema, std::string_view table) {
  // Querying a table that does not exist would be an SQL error, so an absent table counts as
  // having no such rows.
  if (!schema.has(Table, table)) return false;
  return store.has_row(fmt::format("SELECT 1 FROM {} WHERE source IN ({}) LIMIT 1", table, RETIRED_SOURCES));
}

}  // namespace

// Answers from the snapshot without touching the store. `idx_session_events_request` is left out,
// so a store with that index alone is not reported.
bool has_legacy_objects(const SchemaObjects& schema) {
  return std::ranges::any_of(REPLACED_INDEXES, [&](std::string_view name) { return schema.has(Index, name); }) ||
         has_any(schema, legacy_schema_object_names());
}

Result<void> drop_export_capture_objects(sql::Connection& store) {
  return drop_all(store, legacy_schema_object_names());
}

Result<void> drop_replaced_indexes(sql::Connection& store) {
  for (const auto name : REPLACED_INDEXES) TRY(drop_object(store, Index, name));
  // Merely useless: no reason to migrate a store, but not worth keeping either.
  return drop_object(store, Index, "idx_session_events_request");
}

Result<bool> retired_sources_present(sql::Connection& store, const SchemaObjects& schema) {
  // The catalog check comes first because it needs no query; the tables are then probed in turn
  // until one has a matching row.
  if (has_any(schema, trajectory_objects())) return true;
  for (const auto table : TABLES_WITH_SOURCES) {
    if (TRY(has_retired_source_rows(store, schema, table))) return true;
  }
  return false;
}

Result<void> drop_trajectory_store(sql::Connection& store) {
  return with_context(drop_all(store, trajectory_objects()), "dropping the retired trajectory store");
}

Result<void> purge_retired_sources(sql::Connection& store) {
  // The schema is read here rather than passed in, so the loop sees the tables as they are at this
  // point.
  const auto schema = TRY(SchemaObjects::read(store));
  for (const auto table : TABLES_WITH_SOURCES) {
    // Tables that are absent or have no matching rows get no DELETE. Since each table is probed
    // anew, a purge that stopped halfway can be run again.
    if (!TRY(has_retired_source_rows(store, schema, table))) continue;
    const auto statement = fmt::format("DELETE FROM {} WHERE source IN ({})", table, RETIRED_SOURCES);
    TRY(with_context(store.execute_script(statement), "deleting retired-source rows from {}", table));
  }
  // Unlike the loop, this does not consult the schema: `evidence_tombstones` must exist by now, or
  // the purge fails.
  return with_context(store.execute_script("DELETE FROM evidence_tombstones WHERE kind = 'trajectory'"),
                      "deleting retired-kind tombstones");
}

}  // namespace zarvick
