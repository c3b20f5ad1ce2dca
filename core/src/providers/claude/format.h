#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "json/value.h"

// A transcript is a JSONL file of records. These read single records; a member of the wrong type counts as absent.

namespace zarvick::claude {

/// The line without the carriage returns and line feeds that end it.
std::string_view without_line_end(std::string_view line);

/// The file's name without its extension, when that is a non-empty text.
TextView transcript_stem(std::string_view path);

/// The session that the record names, unless that is empty.
inline TextView record_session_id(const json::Value& record) { return non_empty(record["sessionId"].string()); }

/// Whether the record belongs to a subagent's conversation.
inline bool is_sidechain(const json::Value& record) { return record["isSidechain"].is_true(); }

/// Whether the record says if it belongs to a subagent's conversation. The client's log of its API requests, which a
/// subagent's transcript holds too, names the parent session and does not say.
inline bool tells_sidechain(const json::Value& record) { return record["isSidechain"].is_present(); }

/// The record's message. The client's log of its API requests repeats messages that have records of their own; those
/// copies count as absent.
const json::Value& record_message(const json::Value& record);

/// The role of the record's message, else the record's type.
std::string_view record_role(const json::Value& record);

/// What names the record's rows: its uuid, else its message's id, else its leaf's, else a hash of its line.
std::string claude_record_key(const json::Value& record, std::string_view line, std::string_view prefix);

/// The client files its own notices, such as API errors, as assistant messages of the model "<synthetic>".
bool is_synthetic_message(const json::Value& record);

/// The message's content when it is a string, else its text blocks joined by line feeds, if it has any.
std::optional<std::string> message_text(const json::Value& record);

/// The reasoning of a "thinking" block, which is blank when the provider withheld it.
TextView thinking_text(const json::Value& block);

/// Whether the record has a real message without a tool block and without any text or reasoning to show.
bool message_has_no_content(const json::Value& record);

/// Whether the record's message has no content but a blank "thinking" block.
bool is_thinking_only_record(const json::Value& record);

/// One assistant message is written as several records, a block each, that share its id.
struct AssistantMessage {
  std::string_view id;
  /// False while the model is still streaming.
  bool complete;
};

std::optional<AssistantMessage> claude_assistant_message_fields(const json::Value& record);

/// What a tool call acts on: a file, a command, a pattern or a URL.
TextView claude_tool_target(std::string_view name, const json::Value& input);

inline bool is_edit_tool_name(std::string_view name) { return is_one_of(name, {"Edit", "Write", "NotebookEdit"}); }

}  // namespace zarvick::claude
