#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "json/record.h"

// A conversation is a thread of checkpoints. Its messages have no times of their own.
namespace zarvick::deepagents {

/// The longest id of a tool call, in the call and in its result.
inline constexpr size_t MAX_CALL_ID_BYTES = 1024;

enum class MessageRole {
  User,
  Assistant,
  System,
  Tool,
  /// Takes back the message with its id. No thread holds one once its writes are folded.
  Remove,
};
ENUM_NAMES(MessageRole, "user", "assistant", "system", "tool", "remove")

struct Message {
  std::string id;
  MessageRole role = MessageRole::User;
  std::string content;
  std::optional<std::string> tool_call_id;
  json::Array tool_calls;
  std::optional<std::string> status;

  RECORD_FIELDS(id, role, content, tool_call_id, tool_calls, status)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

struct Session {
  /// The thread's id.
  std::string native_id;
  std::string id;
  int64_t started = 0;
  int64_t latest = 0;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  /// Of the latest checkpoint.
  std::string checkpoint_id;
  std::vector<Message> messages;

  RECORD_FIELDS(native_id, id, started, latest, title, cwd, git_branch, checkpoint_id, messages)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

}  // namespace zarvick::deepagents
