#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/text.h"
#include "json/value.h"

// The records of a "session.jsonl": each an envelope, with its stream and time, around a payload.
// A text counts as present when it is not blank, and is kept untrimmed.

namespace zarvick::muse {

using Text = std::optional<std::string>;

/// The first is the log's header; a later one switches the model.
struct SessionMetadata {
  std::string session_id;
  Text workspace_root;
  Text model_id;
  Text build_semver;
  std::optional<int64_t> recorded_at_ms;
};

struct RunStarted {
  std::string prompt;
};

struct ReasoningCommitted {
  Text message_id;
  Text text;
  bool has_encrypted_content = false;
};

/// What ties the records of one model response together.
struct ResponseIds {
  Text message_id;
  Text response_id;
};

struct AssistantMessageCommitted {
  ResponseIds ids;
  std::string text;
};

struct ToolCall {
  std::string id;
  std::string name;
  json::Value args;
};

struct AssistantToolCallsCommitted {
  ResponseIds ids;
  std::vector<ToolCall> calls;
};

struct ToolResult {
  std::string tool_call_id;
  /// As written, even when it is empty.
  Text text;
};

struct ToolResultBatchCommitted {
  std::vector<ToolResult> results;
};

/// One step of a run: a call of the model.
struct ModelCompleted {
  Text model;
  Text usage_json;
  Text finish_reason;
};

struct RunTerminal {
  Text terminal;
  Text reason;
};

struct ChildLinked {
  /// Of the child's log, relative to the session's folder.
  Text path;
  Text role;
  Text label;
  Text model;
  Text task_id;
};

/// How a tool call ended.
struct ToolBatchTerminal {
  std::string call_id;
  std::string outcome;
};

struct SessionOpened {
  bool resume = false;
};

struct SessionResumed {};

struct SessionEnd {
  Text exit_reason;
};

using RecordKind = std::variant<RunStarted, ReasoningCommitted, AssistantMessageCommitted, AssistantToolCallsCommitted,
                                ToolResultBatchCommitted, ModelCompleted, RunTerminal, ChildLinked, ToolBatchTerminal,
                                SessionOpened, SessionResumed, SessionEnd, SessionMetadata>;

/// The role of a child that Muse Code starts by itself, and not through a spawn call.
inline constexpr std::string_view REMINDER_ROLE = "reminder";

/// The metadata, if this is a session's metadata record.
std::optional<SessionMetadata> muse_record_envelope(const json::Value& record);

/// Absent for a record of another type, or one that lacks what its type requires.
std::optional<RecordKind> muse_record_kind(const json::Value& record);

/// A log also holds records of other streams than its session's.
bool is_in_stream(const json::Value& record, std::string_view session_id);

std::optional<int64_t> recorded_at_ms(const json::Value& record);

}  // namespace zarvick::muse
