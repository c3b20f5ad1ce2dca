#pragma once

#include <optional>
#include <string_view>

#include "base/text.h"
#include "providers/grok/chat.h"

namespace zarvick::grok {

/// What a call does. Tool names that differ only in case, hyphens, underscores or a namespace are one tool.
struct ToolUse {
  /// A view into the call's arguments. Empty for free text whose first line is blank.
  TextView target;
  bool edits_file = false;
  bool spawns_agent = false;
};

ToolUse describe_tool_call(const ToolCall& call);

/// Sets the status of a result from its own error flag and the call's last status in the updates stream.
void settle_result_status(ToolResultFacts& facts, std::optional<bool> is_error, TextView status);

}  // namespace zarvick::grok
