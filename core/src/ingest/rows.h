#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "base/text.h"
#include "ingest/control_kind.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// The one writer of each table that holds a session's content. Writing a row again updates it in place, so reading a
// file twice changes nothing. Every row is local evidence: it gives its session a local presence, and one that remote
// evidence also holds becomes 'both'. The writers run in the caller's transaction, and are fastest in a
// `SweepWriteTransaction`.
//
// Rows borrow their texts, so a temporary is good only in a row that is built in the call:
//
//     TRY(upsert_session_event(store, {.session = session, .message_id = id, .ts_ms = time, .role = Role::User,
//                                      .text = prompt, .event_uid = fmt::format("{}:0", id)}));

namespace zarvick {

struct ToolResultFacts;  // ingest/tool_result_facts.h

enum class Role { User, Assistant, ToolResult };
ENUM_NAMES(Role, "user", "assistant", "tool_result")

enum class EventKind { Text, Thinking, ToolUse, ToolResult };
ENUM_NAMES(EventKind, "text", "thinking", "tool_use", "tool_result")

/// Stored with every event; a source reads a file again when its rows carry an older one.
inline constexpr int64_t RAW_FACTS_VERSION = 5;

struct SessionEventRow {
  SessionKey session;
  TextView project;
  TextView cwd;
  TextView git_branch;
  std::string_view message_id;
  TextView parent_id;
  int64_t ts_ms = 0;
  Role role = Role::User;
  EventKind kind = EventKind::Text;
  TextView text;
  TextView model;
  TextView token_json;
  TextView provider;
  /// The event's identity within its session.
  std::string_view event_uid;
  const ToolResultFacts* facts = nullptr;
  TextView request_id;
  TextView provider_message_id;
  TextView stop_reason;
  TextView agent_version;
  std::optional<bool> is_sidechain;
  std::optional<bool> is_meta;
  TextView turn_id;
  TextView request_span;
  TextView raw_kind;
  std::optional<ControlKind> control_kind;
  TextView record_token_json;
  /// Stored when `request_id` (`stop_reason`) is absent.
  TextView request_id_fallback;
  TextView stop_reason_fallback;
};

/// Every column takes the row's value, absent ones too. The project key is the session's, else the event's stored one,
/// else that of `cwd`. Sources that attach usage in a later pass keep theirs when `token_json` is absent.
Result<void> upsert_session_event(sql::Connection& store, const SessionEventRow& row);

struct ToolCallRow {
  SessionKey session;
  std::string_view message_id;
  /// The call's identity within its session.
  std::string_view tool_use_id;
  int64_t ts_ms = 0;
  std::string_view name;
  TextView target;
  std::string_view args_json;
  /// Absent while unknown, which never overwrites a known state.
  std::optional<bool> is_error;
};

Result<void> upsert_tool_call(sql::Connection& store, const ToolCallRow& row);

/// Settles a call's error flag when its result arrives. A missing call is no error.
Result<void> set_tool_call_error(sql::Connection& store, SessionKey session, std::string_view tool_use_id,
                                 bool is_error);

/// Settles a call as successful when its result does not say whether it failed, unless a result said so before.
Result<void> settle_tool_call_success(sql::Connection& store, SessionKey session, std::string_view tool_use_id);

struct FileEditRow {
  SessionKey session;
  std::string_view message_id;
  /// One edit for each tool call.
  std::string_view tool_use_id;
  int64_t ts_ms = 0;
  TextView git_branch;
  TextView cwd;
  std::string_view file_path;
  std::string_view tool_name;
};

/// Leaves the line counts and the patch of a stored edit alone.
Result<void> upsert_file_edit(sql::Connection& store, const FileEditRow& row);

/// A point in a session that is not a turn, such as a compaction.
struct SessionMarkerRow {
  SessionKey session;
  /// The marker's identity within its session.
  std::string_view marker_uid;
  std::optional<int64_t> ts_ms;
  TextView message_id;
  TextView parent_id;
  TextView turn_id;
  std::string_view kind;
  TextView subkind;
  TextView text;
  TextView payload_json;
};

/// Answers the rows changed.
Result<uint64_t> upsert_session_marker(sql::Connection& store, const SessionMarkerRow& row);

struct HistoryPromptRow {
  std::string_view source;
  TextView session_id;
  TextView project;
  std::string_view prompt;
  TextView prompt_hash;
  int64_t timestamp_ms = 0;
  /// When the session began, where its source knows.
  std::optional<int64_t> session_started_ms;
};

/// Answers 1, or 0 when the source already has this prompt at this time. A remote prompt needs a session. A session's
/// prompt stored at a whole second and again at a finer time within it is one prompt, kept at the finer time.
///
/// A prompt belongs to the session that said it first, whatever the order in which sessions are written. Where two
/// sessions hold it at the same time, one copied it from the other, and a copy is never older than its original: so
/// the row goes to the session that began before the one that holds it, and otherwise stays. Copies that a source
/// knows for inherited are not written at all.
Result<uint64_t> insert_history_prompt(sql::Connection& store, const HistoryPromptRow& row,
                                       Location location = Location::Local);

}  // namespace zarvick
