#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "json/value.h"

// A session is a list of nodes, each with one chat message. The state of its tool calls is kept beside them.
// A JSON column that is NULL or no JSON is the absent value.
namespace zarvick::devin {

/// Devin counts seconds. Saturates.
std::optional<int64_t> seconds_to_ms(std::optional<int64_t> seconds);

struct SessionRow {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> working_directory;
  std::optional<std::string> backend_type;
  std::optional<std::string> model;
  std::optional<std::string> agent_mode;
  std::optional<int64_t> created_at;
  std::optional<int64_t> last_activity_at;
  /// Both are JSON texts.
  std::optional<std::string> workspace_dirs;
  std::optional<std::string> metadata;
  RECORD_FIELDS(id, title, working_directory, backend_type, model, agent_mode, created_at, last_activity_at,
                workspace_dirs, metadata)

  std::optional<int64_t> created_ms() const { return seconds_to_ms(created_at); }
  std::optional<int64_t> last_activity_ms() const { return seconds_to_ms(last_activity_at); }
  /// The time of what has none of its own.
  int64_t default_ms() const { return created_ms().value_or(last_activity_ms().value_or(0)); }
};

struct MessageNode {
  int64_t node_id = 0;
  std::optional<int64_t> parent_node_id;
  int64_t ts_ms = 0;
  json::Value chat_message;
  json::Value metadata;
};

struct ToolCallState {
  json::Value call = json::Value::absent();
  json::Value update = json::Value::absent();
};

struct Agent {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> model_name;
  RECORD_FIELDS(name, version, model_name)
};

/// What a transcript says around its steps.
struct TranscriptEnvelope {
  std::optional<Agent> agent;
  std::optional<json::Value> schema_version;
  std::optional<json::Value> final_metrics;
  RECORD_FIELDS(agent, schema_version, final_metrics)
};

struct LoadedSession {
  SessionRow session;
  std::vector<MessageNode> nodes;
  /// By the call's id.
  std::map<std::string, ToolCallState, std::less<>> tool_call_states;
  /// Empty when the session has no readable transcript.
  TranscriptEnvelope transcript;
};

json::Value parse_column(const std::optional<std::string>& text);

/// A string content trimmed, or the trimmed texts of an array's strings and text blocks, one a line. Never empty.
std::optional<std::string> devin_content_text(const json::Value& chat_message);

}  // namespace zarvick::devin
