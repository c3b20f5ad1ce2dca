#pragma once

#include <array>
#include <span>
#include <string_view>

#include "base/text.h"
#include "json/value.h"

namespace zarvick::kit {

/// Which members of their arguments say what some tools act on. A rule that names no tool is for every tool.
///
///     constexpr ToolTarget TARGETS[] = {{{"bash", "shell"}, {"command", "cmd"}}, {{}, {"path", "url"}}};
struct ToolTarget {
  std::array<std::string_view, 4> tools;
  std::array<std::string_view, 10> keys;
};

/// By the first rule for the tool: the first of its members of whose string `accept` leaves something.
TextView find_tool_target(std::span<const ToolTarget> rules, std::string_view tool, const json::Value& arguments,
                          TextView (*accept)(TextView text) = trimmed_non_empty);

/// The value that a string of arguments encodes, if it is JSON; any other arguments as they are.
json::Value decoded_arguments(const json::Value& arguments);

/// A tool's name without the namespaces before it, as in "functions.grep".
std::string_view unqualified_tool_name(std::string_view name);

}  // namespace zarvick::kit
