/*
 * Gives stored session events, markers, tool calls and file edits a record type each, which serves
 * both the query that selects the row and the paging that resumes after it. A record's field list
 * becomes the select list, and its `cursor()` yields the time and id that the page queries sort
 * by. Events must have a time, while the other three may lack one and so use a cursor whose time
 * can be null.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "json/record.h"
#include "store/page.h"

// Stored evidence as its readers receive it. Fields are named as their columns, so a record's `FIELD_NAMES` is its
// select list and `row.read<Record>()` its reader. Values arrive as stored: flags stay integers and JSON stays text.

namespace zarvick {

struct SessionEventRecord {
  int64_t id = 0;
  // One session id may occur under several sources, so it takes both source and session id to name
  // a session.
  std::string source;
  std::string session_id;
  std::optional<std::string> project;
  std::optional<std::string> project_key;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  std::optional<std::string> message_id;
  std::optional<std::string> parent_id;
  // Never null, unlike the time of the other records, so event pages can compare (ts_ms, id)
  // without a case for missing times.
  int64_t ts_ms = 0;
  std::string role;
  std::string kind;
  std::optional<std::string> text;
  std::optional<std::string> model;
  // Not necessarily the usage this record itself carried: `record_token_json` keeps that where the
  // two differ.
  std::optional<std::string> token_json;
  /// Only where the source records it; never guessed from the model.
  std::optional<std::string> provider;
  std::string event_uid;
  std::optional<std::string> tool_use_id;
  std::optional<int64_t> payload_bytes;
  // A flag kept as an integer; null means that nothing was stored, which is not the same as 0.
  std::optional<int64_t> payload_truncated;
  std::optional<std::string> payload_hash;
  std::optional<int64_t> call_index;
  std::optional<int64_t> event_index;
  std::optional<std::string> result_status;
  std::optional<std::string> event_source;
  std::optional<std::string> error_signal;
  std::optional<std::string> subagent_session_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> request_id;
  std::optional<std::string> provider_message_id;
  std::optional<std::string> stop_reason;
  std::optional<std::string> agent_version;
  std::optional<int64_t> is_sidechain;
  std::optional<int64_t> is_meta;
  std::optional<std::string> turn_id;
  std::optional<std::string> request_span;
  std::optional<std::string> raw_kind;
  /// Why a user row is not a human prompt.
  std::optional<std::string> control_kind;
  /// The usage that this very record carried, where `token_json` holds another.
  std::optional<std::string> record_token_json;

  // A field must be listed here to be selected, and its name must be a column of the table, or the
  // SELECT fails.
  RECORD_FIELDS(id, source, session_id, project, project_key, cwd, git_branch, message_id, parent_id, ts_ms, role, kind,
                text, model, token_json, provider, event_uid, tool_use_id, payload_bytes, payload_truncated,
                payload_hash, call_index, event_index, result_status, event_source, error_signal, subagent_session_id,
                agent_id, request_id, provider_message_id, stop_reason, agent_version, is_sidechain, is_meta, turn_id,
                request_span, raw_kind, control_kind, record_token_json)
  EventCursor cursor() const { return {ts_ms, id}; }
};

// Follows the record, so a field added there also joins the query of `session_events_page`.
inline constexpr std::string_view SESSION_EVENT_COLUMNS = SessionEventRecord::FIELD_NAMES;

struct SessionMarkerRecord {
  int64_t id = 0;
  std::string source;
  std::string session_id;
  std::string marker_uid;
  // Null for a marker without a time; such rows come after all timed ones of the session, ordered
  // by id.
  std::optional<int64_t> ts_ms;
  std::optional<std::string> message_id;
  std::optional<std::string> parent_id;
  std::optional<std::string> turn_id;
  std::string kind;
  std::optional<std::string> subkind;
  std::optional<std::string> text;
  std::optional<std::string> payload_json;

  RECORD_FIELDS(id, source, session_id, marker_uid, ts_ms, message_id, parent_id, turn_id, kind, subkind, text,
                payload_json)
  static constexpr json::Form JSON_FORM{.camel_case = true};
  // Hands on a null time as it is: a row with id 7 and no time gives {null, 7}, from which the
  // next page reads only untimed rows with a higher id.
  EvidenceCursor cursor() const { return {ts_ms, id}; }
};

struct ToolCallRecord {
  int64_t id = 0;
  std::string source;
  std::string session_id;
  std::optional<std::string> message_id;
  std::string tool_use_id;
  std::string name;
  std::optional<std::string> target;
  std::optional<std::string> args_json;
  // Three states: null where nothing was stored, otherwise the stored integer. Testing only
  // whether it has a value would take a stored 0 for an error.
  std::optional<int64_t> is_error;
  std::optional<int64_t> ts_ms;

  RECORD_FIELDS(id, source, session_id, message_id, tool_use_id, name, target, args_json, is_error, ts_ms)
  EvidenceCursor cursor() const { return {ts_ms, id}; }
};

struct FileEditRecord {
  int64_t id = 0;
  std::string source;
  std::string session_id;
  std::optional<std::string> message_id;
  std::string tool_use_id;
  std::string file_path;
  std::optional<std::string> tool_name;
  // Null means that no count was stored, whereas 0 is a count; a sum that treats null as 0 hides
  // the difference.
  std::optional<int64_t> lines_added;
  std::optional<int64_t> lines_removed;
  std::optional<std::string> structured_patch_json;
  std::optional<int64_t> user_modified;
  // May be null, and the edit then pages after the timed ones, as with markers and tool calls.
  std::optional<int64_t> ts_ms;
  std::optional<std::string> git_branch;
  std::optional<std::string> cwd;

  RECORD_FIELDS(id, source, session_id, message_id, tool_use_id, file_path, tool_name, lines_added, lines_removed,
                structured_patch_json, user_modified, ts_ms, git_branch, cwd)
  EvidenceCursor cursor() const { return {ts_ms, id}; }
};

}  // namespace zarvick
