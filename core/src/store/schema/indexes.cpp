#include "store/schema/indexes.h"

#include <algorithm>

#include "store/schema/names.h"

namespace zarvick {
namespace {

// A store that lacks a required index is migrated; the others are only created along the way. An index that stands
// under a name that an earlier release gave fewer columns must also hold its definition: that release, which looks
// only at the name, then keeps it, so that a store that the two open in turn is migrated once.
enum Need { Optional, Required, Redefined };

struct Index {
  Need need;
  std::string_view name;
  std::string_view on;
  std::string_view where = {};
};

// The page indexes spell out the ORDER BY of their queries, in which rows without a time come last.
constexpr Index INDEXES[] = {
    {Optional, "idx_history_hash", "history(prompt_hash)"},
    {Optional, "idx_history_timestamp", "history(timestamp_ms DESC)"},
    {Optional, "idx_history_session", "history(source, session_id)"},
    {Optional, "idx_tags_name", "tags(name)"},
    {Optional, "idx_session_tags_session", "session_tags(source, session_id)"},
    {Optional, "idx_session_tags_tag", "session_tags(tag_id)"},

    {Required, "idx_sessions_recency", "sessions(last_activity_ms DESC, source, session_id)"},
    {Required, "idx_sessions_source_recency", "sessions(source, last_activity_ms DESC, session_id)"},
    {Required, "idx_sessions_identity", "sessions(source, session_id)"},
    // Holds the session of each transcript path too, so that a sweep lists them without visiting the sessions.
    {Redefined, "idx_sessions_raw_path", "sessions(source, raw_path, session_id)"},
    {Required, "idx_sessions_project_key", "sessions(source, project_key, last_activity_ms DESC)"},
    {Required, "idx_session_presences_location", "session_presences(location, source, session_id)"},
    {Required, "idx_session_presences_locator", "session_presences(location, source, raw_locator)"},

    {Required, "idx_session_relationships_parent", "session_relationships(source, parent_session_id)"},
    {Required, "idx_session_relationships_child", "session_relationships(source, child_session_id)"},
    {Required, "idx_session_relationships_locator", "session_relationships(source, evidence_locator)"},
    {Required, "idx_session_continuity_parent_uuid", "session_continuity_evidence(source, first_parent_uuid)"},
    {Required, "idx_session_continuity_origin", "session_continuity_evidence(source, origin_session_id)"},
    // A sweep lists each transcript's continuity evidence by its locator without visiting the rows.
    {Required, "idx_session_continuity_locator_session", "session_continuity_evidence(source, locator, session_id)"},
    {Required, "idx_session_continuity_pending", "session_continuity_evidence(source, session_id)",
     "pending_reason IS NOT NULL"},

    {Optional, "idx_session_events_session", "session_events(source, session_id)"},
    {Required, "idx_session_events_project", "session_events(source, session_id, project_key, project_key_method)"},
    {Required, "idx_session_events_message", "session_events(source, message_id)"},
    {Required, "idx_session_events_session_message", "session_events(source, session_id, message_id)"},
    {Required, "idx_session_events_claude_uid_unmatched", "session_events(source, event_uid)", CLAUDE_UID_UNMATCHED},
    {Required, "idx_session_events_source_page", "session_events(source, session_id, ts_ms, id)"},
    {Required, "idx_session_events_page", "session_events(session_id, ts_ms, id)"},
    {Optional, "idx_session_events_ts", "session_events(ts_ms DESC)"},
    {Optional, "idx_session_events_role", "session_events(role)"},

    {Required, "idx_tool_calls_page_v2", "tool_calls(source, session_id, (ts_ms IS NULL), ts_ms, id)"},
    {Required, "idx_file_edits_page_v2", "file_edits(source, session_id, (ts_ms IS NULL), ts_ms, id)"},
    {Required, "idx_session_markers_page", "session_markers(source, session_id, (ts_ms IS NULL), ts_ms, id)"},
    {Required, "idx_tool_calls_message", "tool_calls(source, session_id, message_id)"},
    {Required, "idx_file_edits_message", "file_edits(source, session_id, message_id)"},
    {Optional, "idx_file_edits_path", "file_edits(file_path)"},
    {Optional, "idx_session_markers_session", "session_markers(source, session_id, ts_ms)"},

    {Optional, "idx_session_commit_links_session", "session_commit_links(source, session_id)"},
    {Optional, "idx_session_commit_links_commit", "session_commit_links(commit_sha)"},
    {Optional, "idx_session_commit_links_repo", "session_commit_links(repo, branch)"},

    // A sync counts the cursors to learn whether another writer dropped one: this index's pages are a tenth of the
    // primary key's, which spells out every locator, and a cursor's update never touches it.
    {Required, "idx_transcript_cursors_source", "transcript_cursors(source)"},
    // A sweep loads the stamps of all of a source's cursors without touching their parser states.
    {Optional, "idx_transcript_cursors_stamps",
     "transcript_cursors(source, locator, unchanged_stamp, stamp_settled_ms)"},

    {Required, "idx_session_events_provider_message", "session_events(source, session_id, provider_message_id)",
     "provider_message_id IS NOT NULL"},
    // Covers the usage summary's query, so that it reads a session's requests without visiting its events.
    {Required, "idx_session_events_requests",
     "session_events(source, session_id, message_id, request_id, provider_message_id, request_span, ts_ms, model, "
     "provider, token_json, role)",
     "role = 'assistant' AND message_id IS NOT NULL AND message_id <> ''"},
};

}  // namespace

Result<void> create_store_indexes(sql::Connection& store) {
  for (const Index& index : INDEXES) {
    if (index.need == Redefined) {
      TRY(create_index_as(store, index.name, index_definition(index.name, index.on, index.where)));
      continue;
    }
    auto statement = fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}", index.name, index.on);
    if (!index.where.empty()) statement.append(" WHERE ").append(index.where);
    TRY(store.execute_script(statement));
  }
  return {};
}

bool has_required_indexes(const SchemaObjects& schema) {
  return std::ranges::all_of(INDEXES, [&](const Index& index) {
    switch (index.need) {
      case Optional:
        return true;
      case Required:
        return schema.has(ObjectType::Index, index.name);
      case Redefined:
        return schema.definition(ObjectType::Index, index.name) == index_definition(index.name, index.on, index.where);
    }
    return false;
  });
}

}  // namespace zarvick
