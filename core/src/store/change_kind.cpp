/*
 * Maps each kind of record to its table, and tells which columns identify a record and which ones
 * consumers receive. The `FeedTable` found for a kind builds the key SQL and names the table whose
 * columns are read from the live schema. The export list is that column list less what
 * `is_export_column` refuses.
 */
#include "store/change_kind.h"

#include "base/text.h"

namespace zarvick {
namespace {

const FeedTable FEED_TABLES[] = {
    {ChangeKind::Session, "sessions", {"session_id"}},
    {ChangeKind::SessionEvent, "session_events", {"event_uid"}},
    {ChangeKind::ToolCall, "tool_calls", {"tool_use_id"}},
    {ChangeKind::FileEdit, "file_edits", {"tool_use_id"}},
    {ChangeKind::SessionMarker, "session_markers", {"marker_uid"}},
    {ChangeKind::Relationship, "session_relationships", {"relationship_uid"}, "parent_session_id"},
    {.kind = ChangeKind::History,
     .name = "history",
     .key_columns = {"timestamp_ms", "prompt"},
     .keyed_by_session = false},
    {ChangeKind::Presence, "session_presences", {"location"}},
    {ChangeKind::CommitLink, "session_commit_links", {"commit_sha", "match_method"}},
    {ChangeKind::SourceObservation, "session_observations", {"location", "connector_id", "connector_instance"}},
    {ChangeKind::ObservationEvidence,
     "observation_evidence",
     {"location", "connector_id", "connector_instance", "evidence_uid"}},
};
// Catches a kind added without a row here, but not rows out of order, and `feed_table` uses the
// kind's value as the index.
static_assert(std::size(FEED_TABLES) == CHANGE_KIND_NAMES.size());

}  // namespace

std::vector<std::string_view> FeedTable::identity_columns() const {
  std::vector<std::string_view> columns = {"source"};
  // The key of `sessions` is the session column itself, so it is not added twice: the result is
  // `source`, `session_id`. For `history` it is `source`, `timestamp_ms`, `prompt`.
  if (keyed_by_session && !contains(key_columns, session_column)) columns.push_back(session_column);
  columns.insert(columns.end(), key_columns);
  return columns;
}

std::string FeedTable::record_key_json(std::string_view alias) const {
  std::vector<std::string> qualified;
  for (const auto column : key_columns) qualified.push_back(fmt::format("{}.{}", alias, column));
  // With the alias `t`, `tool_calls` gives `t.tool_use_id`, and `session_commit_links` gives
  // `json_array(t.commit_sha, t.match_method)`.
  return qualified.size() == 1 ? qualified.front() : fmt::format("json_array({})", join(qualified, ", "));
}

std::span<const FeedTable> feed_tables() { return FEED_TABLES; }

const FeedTable& feed_table(ChangeKind kind) { return FEED_TABLES[static_cast<size_t>(kind)]; }

Result<std::vector<FeedColumn>> table_columns(sql::Connection& store, const FeedTable& table) {
  // A table that does not exist gives no rows here, not an error.
  return store.all<FeedColumn>("SELECT name, type FROM pragma_table_info(?1) WHERE name <> 'revision' ORDER BY cid",
                               table.name);
}

bool is_export_column(const FeedTable& table, std::string_view column) {
  // The name is held back for `session_events` alone; in another table it would be exported.
  return table.kind != ChangeKind::SessionEvent || column != "raw_facts_version";
}

Result<std::vector<FeedColumn>> export_columns(sql::Connection& store, const FeedTable& table) {
  auto columns = TRY(table_columns(store, table));
  std::erase_if(columns, [&](const FeedColumn& column) { return !is_export_column(table, column.name); });
  return columns;
}

}  // namespace zarvick
