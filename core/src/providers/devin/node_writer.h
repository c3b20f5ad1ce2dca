#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ingest/tool_result_facts.h"
#include "providers/devin/format.h"
#include "providers/devin/tools.h"
#include "providers/kit/write/session_rewrite.h"

namespace zarvick::devin {

/// Turns a session's nodes, in order, into events, tool calls, file edits, markers and prompts. The uid of each event
/// and marker is "n{node id}:" and what it is.
class NodeWriter {
 public:
  NodeWriter(kit::SessionRewrite& rows, const LoadedSession& loaded);

  Result<void> write(const MessageNode& node);
  /// After the last node: the calls that have a recorded state although no node names them.
  Result<void> write_unnamed_tool_calls();

  const std::optional<std::string>& last_assistant_text() const { return last_assistant_text_; }

 private:
  void begin_node(const MessageNode& node);
  Result<void> write_user(const json::Value& message);
  Result<void> write_assistant(const json::Value& message);
  Result<void> write_tool_call(const ToolCall& call, std::string_view uid_suffix);
  Result<void> write_tool_result(const json::Value& message);

  /// Notes that a node names the call.
  const ToolCallState& claim_state(std::string_view call_id);
  Result<void> add_event(std::string_view uid_suffix, EventKind kind, TextView text,
                         const ToolResultFacts* facts = nullptr);
  Result<void> add_marker(std::string_view uid_suffix, SessionMarkerRow marker);

  kit::SessionRewrite& rows_;
  const LoadedSession& loaded_;
  std::map<int64_t, std::string> message_ids_;
  const ToolCallState no_state_;
  RowKeys named_calls_;
  ToolResultIndexer results_;
  std::optional<std::string> last_assistant_text_;

  // What the rows of the current node share.
  std::string uid_prefix_;
  SessionEventRow node_;
};

}  // namespace zarvick::devin
