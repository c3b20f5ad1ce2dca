/*
 * Creates the tables and indexes reserved for retention, and tells from a schema snapshot whether
 * they exist. The tables can be made in an empty store, while the indexes are laid over evidence
 * tables that must be there first. The checks ask for type and name, not for columns. Revision
 * indexes are created and checked from one list, but the two activity index names are written out
 * twice and must match.
 */
#include "store/schema/retention.h"

#include <algorithm>

namespace zarvick {
namespace {

// The CHECK on `singleton` holds `retention_sweep` to one row at most.
constexpr std::string_view RETENTION_TABLES_SCRIPT =
    "CREATE TABLE IF NOT EXISTS store_settings(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS retention_consumers("
    "name TEXT PRIMARY KEY,epoch INTEGER NOT NULL,revision INTEGER NOT NULL CHECK(revision>=0));"
    "CREATE TABLE IF NOT EXISTS retention_pending("
    "source TEXT NOT NULL,session_id TEXT NOT NULL,last_activity_ms INTEGER NOT NULL,PRIMARY KEY(source,session_id));"
    "CREATE TABLE IF NOT EXISTS retention_sweep("
    "singleton INTEGER PRIMARY KEY CHECK(singleton=1),source TEXT NOT NULL,session_id TEXT NOT NULL);";

// The second index is partial: SQLite considers it only for queries whose WHERE clause implies
// `session_id IS NULL`.
constexpr std::string_view ACTIVITY_INDEXES_SCRIPT =
    "CREATE INDEX IF NOT EXISTS idx_retention_history_activity ON history(source,session_id,timestamp_ms);"
    "CREATE INDEX IF NOT EXISTS idx_retention_anonymous_activity ON history(timestamp_ms,id) WHERE session_id IS NULL;";

// Orders the rows of each session by revision.
struct RevisionIndex {
  std::string_view table;
  std::string_view column = "session_id";

  // The column is part of the name because `session_relationships` has two of these indexes. Its
  // first is `idx_retention_session_relationships_parent_session_id_revision`; under a shared
  // name, IF NOT EXISTS would silently skip the second.
  std::string name() const { return fmt::format("idx_retention_{}_{}_revision", table, column); }
};

constexpr RevisionIndex REVISION_INDEXES[] = {
    {"session_events"},
    {"tool_calls"},
    {"file_edits"},
    {"session_markers"},
    {"history"},
    {"observation_evidence"},
    {"session_observations"},
    {"session_commit_links"},
    {"session_relationships", "parent_session_id"},
    {"session_relationships", "child_session_id"},
};

}  // namespace

Result<void> create_retention_tables(sql::Connection& store) { return store.execute_script(RETENTION_TABLES_SCRIPT); }

bool has_retention_tables(const SchemaObjects& schema) {
  return schema.has_all(ObjectType::Table,
                        {"store_settings", "retention_consumers", "retention_pending", "retention_sweep"});
}

Result<void> create_retention_indexes(sql::Connection& store) {
  for (const auto& index : REVISION_INDEXES) {
    TRY(store.execute_script(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}(source,{},revision)", index.name(),
                                         index.table, index.column)));
  }
  return store.execute_script(ACTIVITY_INDEXES_SCRIPT);
}

bool has_retention_indexes(const SchemaObjects& schema) {
  const auto exists = [&](const RevisionIndex& index) { return schema.has(ObjectType::Index, index.name()); };
  return std::ranges::all_of(REVISION_INDEXES, exists) &&
         schema.has_all(ObjectType::Index, {"idx_retention_history_activity", "idx_retention_anonymous_activity"});
}

}  // namespace zarvick
