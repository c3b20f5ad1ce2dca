/*
 * Finds what a tool call acts on by trying rules in order, then the chosen rule's keys in order.
 * Helpers unpack arguments that arrive as JSON text and cut a tool's name at its last dot.
 */
#include "providers/kit/tool_targets.h"

#include "json/parse.h"

namespace zarvick::kit {
namespace {

// The unused places of a rule's lists are empty texts, which must match nothing.

bool applies_to(const ToolTarget& rule, std::string_view tool) {
  return rule.tools.front().empty() || (!tool.empty() && contains(rule.tools, tool));
}

TextView read_target(const ToolTarget& rule, const json::Value& arguments, TextView (*accept)(TextView)) {
  for (const std::string_view key : rule.keys) {
    if (key.empty()) break;
    if (const TextView target = accept(arguments[key].string())) return target;
  }
  return std::nullopt;
}

}  // namespace

TextView find_tool_target(std::span<const ToolTarget> rules, std::string_view tool, const json::Value& arguments,
                          TextView (*accept)(TextView)) {
  for (const ToolTarget& rule : rules) {
    // The first rule that applies decides alone: if none of its keys gives a target, later rules
    // are not tried. A rule for every tool therefore hides those after it.
    if (applies_to(rule, tool)) return read_target(rule, arguments, accept);
  }
  return std::nullopt;
}

json::Value decoded_arguments(const json::Value& arguments) {
  const TextView text = arguments.string();
  return text ? json::parse(*text).value_or(arguments) : arguments;
}

std::string_view unqualified_tool_name(std::string_view name) {
  const auto parts = rsplit_once(name, ".");
  return parts ? parts->second : name;
}

}  // namespace zarvick::kit
