#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ingest/tool_result_facts.h"
#include "json/value.h"

// The records of "chat_history.jsonl": the conversation's texts, usually without times.

namespace zarvick::grok {

struct ToolCall {
  std::string name;
  std::optional<std::string> id;
  json::Value arguments;
};

struct OtherMessage {};

struct SystemMessage {
  std::optional<std::string> text;
};

struct UserMessage {
  std::optional<std::string> text;
  /// Grok wrote it, not the user.
  bool synthetic = false;
  std::optional<std::string> synthetic_reason;
};

struct ReasoningMessage {
  std::optional<std::string> text;
  bool encrypted = false;
};

struct AssistantMessage {
  std::optional<std::string> text;
  std::optional<std::string> model;
  std::vector<ToolCall> tool_calls;
};

struct ToolResultMessage {
  std::optional<std::string> text;
  /// Those of the payload, and the call's id.
  ToolResultFacts facts;
  std::optional<bool> is_error;
};

struct ChatMessage {
  using Body =
      std::variant<OtherMessage, SystemMessage, UserMessage, ReasoningMessage, AssistantMessage, ToolResultMessage>;

  std::optional<int64_t> timestamp_ms;
  Body body;
};

/// Every record is one message, so that a message's index stands for its place in the file.
ChatMessage grok_chat_message(const json::Value& record);

/// What the user typed, as the catalog keeps it, if the record is such a turn. Stricter than `grok_chat_message`.
std::optional<std::string> catalog_prompt(const json::Value& record);

}  // namespace zarvick::grok
