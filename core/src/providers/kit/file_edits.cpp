/*
 * Turns the arguments of a tool call into the file it changed and the lines it added and removed.
 * The first rule that lists the tool is used, and the first of its path keys that holds text names
 * the file.
 */
#include "providers/kit/file_edits.h"

#include <algorithm>

#include "base/path.h"

namespace zarvick::kit {
namespace {

uint64_t line_count(const json::Value& text) { return split_lines(text.string().value_or("")).size(); }

DiffLineCounts replaced_lines(const EditTool& rule, const json::Value& replacement) {
  return {.added = line_count(replacement[rule.new_text]), .removed = line_count(replacement[rule.old_text])};
}

// The first form that the arguments hold decides: whole content, diff, list of replacements, then
// a single pair. A list that swaps 1 line for 3 and 2 lines for 2 gives 5 added and 3 removed.
DiffLineCounts edit_lines(const EditTool& rule, const json::Value& arguments) {
  if (!rule.content.empty() && arguments[rule.content].is_string())
    return {.added = line_count(arguments[rule.content])};
  if (!rule.diff.empty() && arguments[rule.diff].is_present()) return diff_line_counts(arguments[rule.diff]);
  if (rule.replacements.empty() || !arguments[rule.replacements].is_array()) return replaced_lines(rule, arguments);
  DiffLineCounts total;
  for (const json::Value& replacement : arguments[rule.replacements].items()) {
    const auto [added, removed] = replaced_lines(rule, replacement);
    total.added += added;
    total.removed += removed;
  }
  return total;
}

const EditTool* rule_of(std::span<const EditTool> tools, std::string_view tool) {
  const auto found = std::ranges::find_if(
      tools, [&](const EditTool& rule) { return std::ranges::find(rule.tools, tool) != rule.tools.end(); });
  return found == tools.end() ? nullptr : &*found;
}

}  // namespace

std::optional<EditFacts> edit_of_call(std::span<const EditTool> tools, std::string_view tool,
                                      const json::Value& arguments, TextView cwd) {
  // Unused slots of `EditTool::tools` are empty strings, so an empty name would match a rule that
  // lists fewer than four tools.
  if (tool.empty()) return std::nullopt;
  const EditTool* rule = rule_of(tools, tool);
  if (!rule) return std::nullopt;
  for (const auto key : rule->paths) {
    const TextView path = key.empty() ? std::nullopt : trimmed_non_empty(arguments[key].string());
    if (!path) continue;
    // Without a `cwd` a relative path is kept as it stands.
    std::string file_path = is_absolute_path(*path) || !non_empty(cwd) ? std::string(*path) : join_path(*cwd, *path);
    return EditFacts{.file_path = std::move(file_path), .lines = edit_lines(*rule, arguments)};
  }
  return std::nullopt;
}

}  // namespace zarvick::kit
