/*
 * Adds the columns that older tables lack and checks that they are there. One list drives both, so
 * a column entered in it is added by the migration and from then on demanded of every store that
 * is to be read. The check also covers columns outside that list, which other steps have to
 * supply.
 */
#include "store/schema/columns.h"

#include <algorithm>

#include "sql/probe.h"
#include "store/schema/names.h"

namespace zarvick {
namespace {

// A table may have more than one entry, as session_hydration_checkpoints does to take in the
// shared byte cursor columns.
struct LaterColumns {
  std::string_view table;
  // Refers to its elements without owning them, so it must come from a list that lives as long as
  // the entry.
  ColumnDefinitions columns;
};

// clang-format off
const LaterColumns LATER_COLUMNS[] = {
    {"session_relationships", {{"origin_session_id"}}},
    {"history", {{"prompt_hash"}, {"git_branch"}}},
    {"sessions", {{"first_prompt"}, {"models_json"}, {"originator"}, {"agent_version"}, {"repo_url"},
                  {"initial_commit"}, {"workspace_roots_json"}, {"source_stamp"}, {"discovery_state"}, {"project_key"},
                  {"project_key_method"}, {"title"}, {"session_kind"}, {"agent_name"}}},
    {"session_presences", {{"raw_locator"}, {"source_stamp"}, {"discovery_state"}}},
    {"session_markers", {{"message_id"}, {"text"}}},
    {"session_hydration_checkpoints", {{"source_diagnostics_json"}}},
    {"session_hydration_checkpoints", BYTE_CURSOR_COLUMNS},
    {"transcript_cursors", CURSOR_STAMP_COLUMNS},
    {"session_events", {{"project_key"}, {"project_key_method"}, {"provider"}, {"request_id"}, {"provider_message_id"},
                        {"stop_reason"}, {"agent_version"}, {"is_sidechain", "INTEGER"}, {"is_meta", "INTEGER"},
                        {"turn_id"}, {"request_span"}, {"raw_facts_version", "INTEGER"}, {"raw_kind"},
                        {"control_kind"}, {"record_token_json"}}},
};
// clang-format on

Result<bool> has_later_columns(sql::Connection& store, const LaterColumns& later) {
  // A missing table has no columns and so fails the check like an incomplete one.
  const auto present = TRY(sql::table_column_names(store, later.table));
  return std::ranges::all_of(later.columns, [&](auto& column) { return present.contains(column.name); });
}

}  // namespace

Result<void> ensure_table_columns(sql::Connection& store, std::string_view table, ColumnDefinitions columns) {
  // Read once, before anything is added, so a name given twice in `columns` would fail at its
  // second ALTER TABLE.
  const auto present = TRY(sql::table_column_names(store, table));
  for (const auto& [name, type] : columns) {
    if (present.contains(name)) continue;
    // For example "ALTER TABLE history ADD COLUMN prompt_hash TEXT". SQLite refuses a NOT NULL
    // column here unless it has a default other than NULL, which is why committed_offset carries
    // DEFAULT 0.
    const auto statement = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, name, type);
    TRY(with_context(store.execute_script(statement), "adding column {}.{}", table, name));
  }
  return {};
}

Result<bool> has_columns(sql::Connection& store, std::string_view table,
                         std::initializer_list<std::string_view> names) {
  const auto present = TRY(sql::table_column_names(store, table));
  return std::ranges::all_of(names, [&](std::string_view name) { return present.contains(name); });
}

// The tables must exist by now, since ALTER TABLE fails on a missing one. A second run finds every
// column present and changes nothing.
Result<void> add_later_columns(sql::Connection& store) {
  for (const auto& [table, columns] : LATER_COLUMNS) TRY(ensure_table_columns(store, table, columns));
  return {};
}

Result<bool> check_store_columns(sql::Connection& store) {
  for (const auto& later : LATER_COLUMNS) {
    if (!TRY(has_later_columns(store, later))) return false;
  }
  // These columns are not in LATER_COLUMNS, so add_later_columns alone does not make a store pass.
  for (const auto table : EVIDENCE_LOCATION_TABLES) {
    if (!TRY(has_columns(store, table, {"location"}))) return false;
  }
  return has_columns(store, "session_relationships",
                     {"relationship_uid", "identity_status", "evidence_kind", "child_has_events"});
}

}  // namespace zarvick
