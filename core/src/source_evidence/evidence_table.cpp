/*
 * Describes, for each kind of evidence, the table its records belong to: which columns it has,
 * which are required, which identify a record and which are derived. The descriptions sit in a
 * vector indexed by `EvidenceKind`, while column types are kept apart and looked up by column name
 * alone. `record_identity` joins the kind's name with the payload values of its identity columns
 * into one text, so a change to an identity list changes those texts.
 */
#include "source_evidence/evidence_table.h"

#include "base/text.h"
#include "json/write.h"

namespace zarvick {
namespace {

// Matched by name across all tables, so a name must mean the same type wherever it occurs;
// `ts_ms`, for example, serves events, tool calls, file edits and markers. A column in neither
// list is taken for text, `confidence` excepted.
constexpr std::string_view INTEGER_COLUMNS[] = {"ts_ms",         "created_ms",    "updated_ms",    "call_index",
                                                "lines_added",   "spawn_depth",   "event_index",   "timestamp_ms",
                                                "lines_removed", "spawned_at_ms", "created_at_ms", "payload_bytes"};
constexpr std::string_view FLAG_COLUMNS[] = {"is_meta",       "is_error",         "is_sidechain",
                                             "user_modified", "child_has_events", "payload_truncated"};

/// In the order of `EvidenceKind`.
std::vector<EvidenceTable> make_evidence_tables() {
  // Position ties an entry to its kind, so a new kind needs its entry at the matching index.
  // Identity columns are a subset of the required ones, and those of `columns`; keep that when
  // editing. History's identity omits the session, so one source's prompt at one time is the same
  // record in two sessions, while commit links include `match_method`, so one commit found by two
  // methods makes two records.
  return {
      {.name = "history",
       .identity = split_words("source timestamp_ms prompt"),
       .required = split_words("source session_id prompt timestamp_ms"),
       .columns = split_words("source session_id project prompt prompt_hash timestamp_ms git_branch")},
      {.name = "session_events",
       .has_location = true,
       .identity = split_words("source session_id event_uid"),
       .required = split_words("source session_id ts_ms role kind event_uid"),
       .columns = split_words(
           "source session_id project project_key project_key_method cwd git_branch message_id parent_id ts_ms role "
           "kind text model token_json provider event_uid tool_use_id payload_bytes payload_truncated payload_hash "
           "call_index event_index result_status event_source error_signal subagent_session_id agent_id request_id "
           "provider_message_id stop_reason agent_version is_sidechain is_meta turn_id request_span raw_kind "
           "control_kind record_token_json"),
       .derived = split_words("project_key project_key_method")},
      {.name = "tool_calls",
       .has_location = true,
       .identity = split_words("source session_id tool_use_id"),
       .required = split_words("source session_id tool_use_id name"),
       .columns = split_words("source session_id message_id tool_use_id name target args_json is_error ts_ms")},
      {.name = "file_edits",
       .has_location = true,
       .identity = split_words("source session_id tool_use_id"),
       .required = split_words("source session_id tool_use_id file_path tool_name"),
       .columns = split_words("source session_id message_id tool_use_id file_path tool_name lines_added lines_removed "
                              "structured_patch_json user_modified ts_ms git_branch cwd")},
      {.name = "session_relationships",
       .session_column = "parent_session_id",
       .identity = split_words("source parent_session_id relationship_uid"),
       .required = split_words("source parent_session_id relationship_uid relationship identity_status evidence_kind "
                               "created_ms updated_ms"),
       .columns = split_words(
           "source parent_session_id relationship_uid child_session_id relationship identity_status child_agent_type "
           "child_agent_name child_model spawn_depth evidence_kind evidence_locator evidence_ref child_has_events "
           "spawned_at_ms created_ms updated_ms origin_session_id")},
      {.name = "session_commit_links",
       .identity = split_words("source session_id commit_sha match_method"),
       .required = split_words("source session_id repo commit_sha match_method confidence created_at_ms"),
       .columns = split_words("source session_id repo branch commit_sha note_ref match_method confidence files_json "
                              "numstat_json evidence_json created_at_ms")},
      {.name = "session_markers",
       .has_location = true,
       .identity = split_words("source session_id marker_uid"),
       .required = split_words("source session_id marker_uid kind"),
       .columns = split_words(
           "source session_id marker_uid ts_ms message_id parent_id turn_id kind subkind text payload_json")},
  };
}

}  // namespace

const EvidenceTable& evidence_table(EvidenceKind kind) {
  // Built on the first call and kept for the rest of the program, so the returned references stay
  // valid.
  static const auto TABLES = make_evidence_tables();
  return TABLES[std::to_underlying(kind)];
}

EvidenceColumnType evidence_column_type(std::string_view column) {
  if (contains(INTEGER_COLUMNS, column)) return EvidenceColumnType::Integer;
  if (contains(FLAG_COLUMNS, column)) return EvidenceColumnType::Flag;
  return column == "confidence" ? EvidenceColumnType::Number : EvidenceColumnType::Text;
}

std::string record_identity(const EvidenceRecord& record) {
  json::Array values;
  // Follows the order of the identity list, so reordering that list also changes the text.
  for (const std::string_view column : evidence_table(record.kind).identity) values.push_back(record.payload[column]);
  // The kind's name leads because tool calls and file edits share the identity columns source,
  // session_id and tool_use_id and would otherwise collide. JSON quoting keeps the values apart:
  // "a", "bc" and "ab", "c" give different texts.
  return json::to_text(json::Value(json::Array{name_of(record.kind), std::move(values)}));
}

}  // namespace zarvick
