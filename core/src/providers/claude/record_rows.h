#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text.h"
#include "ingest/control_kind.h"
#include "ingest/edit_outcome.h"
#include "ingest/rows.h"
#include "ingest/tool_call_text.h"
#include "ingest/tool_result_facts.h"

// What one record asks of the store, worked out without it. Views point into the record.
//
// Every row of a record has the record's key as its message id, and every uid begins with the key and a colon. So
// reading a record again rewrites the same rows, and all of them can be found again.

namespace zarvick::claude {

/// What the rows of one record share.
struct ClaudeRecordContext {
  /// The session under which the rows are written.
  std::string_view session_id;
  std::string key;
  int64_t ts_ms = 0;  ///< 0 when not known.
  TextView parent_id;
  TextView cwd;
  TextView git_branch;
  TextView model;
  /// The record's own usage, as JSON.
  std::optional<std::string> usage;
  TextView request_id;
  TextView provider_message_id;
  TextView stop_reason;
  TextView agent_version;
  std::optional<bool> is_sidechain;
  std::optional<bool> is_meta;
};

/// The record belongs to a subagent now: retire what an earlier read filed under the session that it names.
struct Disown {
  std::string_view session_id;
  /// For a record without an id, the prefix under which older versions numbered such records.
  TextView numbered_prefix;
};

/// The record is a notice of the client's: retire the rows that older versions made of it.
struct RetireAsNotice {};

/// The record is a part of an assistant message, all of whose events carry one usage.
struct JoinMessage {
  /// Whether it ends the need for the message's empty thinking placeholders.
  bool has_content;
};

/// Retires the reminders that an earlier read split off.
struct RetireReminders {};

struct RetireEvent {
  std::string uid;
};

struct Prompt {
  std::string text;
};

/// The prompt history may list this text under the session, but it is not what the user asked here.
struct NoPrompt {
  std::string text;
};

struct Event {
  std::string uid;
  Role role;
  EventKind kind;
  std::optional<std::string> text;
  std::optional<ControlKind> control_kind;
  TextView raw_kind;
  std::optional<ToolResultFacts> facts;
  /// False for an event that no model produced or answered, which carries neither a model nor a usage.
  bool in_message = true;
};

struct Marker {
  std::string uid;
  std::string_view kind;
  TextView subkind;
  std::optional<std::string> text;
  std::optional<std::string> payload_json;
  /// In place of the record's parent.
  TextView parent_id;
};

/// The marker of a slash command, which belongs to the invocation's record whichever record completes it.
struct SlashCommandMarker {
  std::string invocation_key;
  int64_t ts_ms;
  std::optional<std::string> parent_id;
  std::optional<std::string> payload_json;
};

/// A call of an editing tool with a target is a file edit too.
struct ToolCall {
  std::string_view id;
  std::string_view name;
  TextView target;
  std::string args_json;
};

/// A result settles its call: as the result says, else as successful unless an earlier result failed.
struct ToolCallOutcome {
  std::string_view id;
  std::optional<bool> is_error;
};

using RowChange = std::variant<Disown, RetireAsNotice, JoinMessage, RetireReminders, RetireEvent, Prompt, NoPrompt,
                               Event, Marker, SlashCommandMarker, ToolCall, ToolCallOutcome, EditOutcome>;

struct RecordRows {
  ClaudeRecordContext context;
  /// In the order in which they are applied.
  std::vector<RowChange> changes;

  template <class Change>
  void add(Change change) {
    changes.emplace_back(std::move(change));
  }
};

}  // namespace zarvick::claude
