#pragma once

#include <string_view>

#include "base/text.h"
#include "ingest/tool_result_facts.h"
#include "providers/devin/format.h"

namespace zarvick::devin {

/// By the state's update when it has one, even if that says nothing.
ResultStatus devin_tool_status(const ToolCallState& state);

/// A call as a message and its recorded state describe it together. It borrows from both.
struct ToolCall {
  std::string_view id;
  std::string_view name;
  /// Absent when nothing records any.
  const json::Value& arguments;
  /// Empty when none was recorded.
  const ToolCallState& state;

  /// An entry of a message's "tool_calls".
  static ToolCall of_message(std::string_view id, const json::Value& entry, const ToolCallState& state);
  /// A call that no message names.
  static ToolCall of_state(std::string_view id, const ToolCallState& state);

  /// The file, or else the command or query, that it acts on.
  TextView target() const;
  TextView edited_file() const;
  /// Absent until the call has ended well or badly.
  std::optional<bool> is_error() const;
};

}  // namespace zarvick::devin
