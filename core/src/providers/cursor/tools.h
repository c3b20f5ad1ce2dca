#pragma once

#include <string_view>
#include <vector>

#include "base/text.h"
#include "json/value.h"
#include "providers/cursor/patch.h"

namespace zarvick::cursor {

/// What a call does. Its views point into the call's input.
struct ToolUse {
  TextView target;
  bool edits_files = false;
  bool delegates = false;
  /// Of the patch that an editing call carries, if any.
  std::vector<PatchSection> patch_sections;
};

ToolUse describe_tool_call(std::string_view name, const json::Value& input);

}  // namespace zarvick::cursor
