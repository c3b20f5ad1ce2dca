#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "json/value.h"

// "updates.jsonl" carries no text that the store keeps. It is a session's skeleton: its turns, times and usage.

namespace zarvick::grok {

/// A run of chunks of one kind within one turn. The n-th run of a kind is the chat's n-th message of that kind.
struct UpdateMessage {
  std::optional<int64_t> timestamp_ms;
  /// Its event id, with "#n" appended when n earlier runs had that id.
  std::optional<std::string> event_key;
  size_t turn = 0;
};

struct UpdateTurn {
  std::optional<int64_t> started_ms;
  std::optional<int64_t> ended_ms;
  /// The size of the context window, which is not what was billed.
  std::optional<int64_t> total_tokens;
  std::optional<std::string> model;
  std::optional<json::Value> usage;
};

struct UpdateToolCall {
  std::optional<int64_t> started_ms;
  std::optional<int64_t> updated_ms;
  std::optional<size_t> turn;
  std::optional<std::string> status;
};

struct Updates {
  std::optional<int64_t> first_ms;
  std::optional<int64_t> last_ms;
  std::vector<UpdateMessage> user_messages;
  std::vector<UpdateMessage> agent_messages;
  std::vector<UpdateMessage> agent_thoughts;
  std::vector<UpdateTurn> turns;
  std::unordered_map<std::string, UpdateToolCall> tool_calls;
  /// Those of an unknown kind, and tool calls without an id.
  uint64_t skipped_records = 0;
};

/// `path` only names the file in errors.
Result<Updates> parse_grok_updates(std::string_view text, std::string_view path);

std::optional<int64_t> grok_update_time(const json::Value& record);

}  // namespace zarvick::grok
