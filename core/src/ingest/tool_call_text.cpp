/*
 * Condenses a tool call's arguments into a target, an event text and counts of changed lines. The
 * target is found by trying keys that depend on the tool's name. The line counts come from a
 * descent through strings, objects and lists, in which the object case and the general case call
 * each other.
 */
#include "ingest/tool_call_text.h"

#include <span>

#include "json/write.h"

namespace zarvick {
namespace {

// The order of the keys is their precedence. The arrays are static because the returned span only
// points at them.
std::span<const std::string_view> target_keys(std::string_view tool_name) {
  static constexpr std::string_view FILE_KEYS[] = {"path", "file_path"};
  static constexpr std::string_view COMMAND_KEYS[] = {"cmd", "command"};
  static constexpr std::string_view ANY_KEYS[] = {"path", "file_path", "cmd", "command", "url", "query"};
  if (is_one_of(tool_name, {"read_file", "write_file"})) return FILE_KEYS;
  if (is_one_of(tool_name, {"exec", "shell", "exec_command"})) return COMMAND_KEYS;
  return ANY_KEYS;
}

DiffLineCounts count_diff_text(std::string_view diff) {
  DiffLineCounts counts;
  for (const auto line : split_lines(diff)) {
    // The file headers "---" and "+++" are not changes: the lines "--- a", "+++ b", "-x", "+y",
    // "+z" count as 2 added and 1 removed.
    counts.added += line.starts_with('+') && !line.starts_with("+++");
    counts.removed += line.starts_with('-') && !line.starts_with("---");
  }
  return counts;
}

/// A hunk of a structured patch lists its lines, each behind its mark: " " kept, "-" removed, "+" added.
DiffLineCounts count_hunk_lines(const json::Value& lines) {
  DiffLineCounts counts;
  for (const json::Value& line : lines.items()) {
    const std::string_view text = line.string().value_or("");
    // Header lines are not singled out here, so each line counts by its first character alone. An
    // item that is no string counts as neither.
    counts.added += text.starts_with('+');
    counts.removed += text.starts_with('-');
  }
  return counts;
}

DiffLineCounts count_diff_member(const json::Value& object) {
  // A `lines` array decides even when it counts to zero. The keys below are tried in order until
  // one gives a count, so a "text" without marked lines does not hide a "content" that has some.
  if (object["lines"].is_array()) return count_hunk_lines(object["lines"]);
  for (const std::string_view key : {"patch", "diff", "text", "content", "structuredPatch"}) {
    if (const auto counts = diff_line_counts(object[key]); counts != DiffLineCounts{}) return counts;
  }
  return {};
}

}  // namespace

TextView tool_call_target(std::string_view tool_name, const json::Value& arguments) {
  for (const auto key : target_keys(tool_name)) {
    // The first string ends the search even if it is empty; `tool_call_event_text` then falls back
    // to the arguments.
    if (const auto target = arguments[key].string()) return target;
  }
  return std::nullopt;
}

std::string tool_call_event_text(std::string_view tool_name, TextView target, const json::Value& arguments) {
  std::string text = std::string(tool_name) + ' ';
  if (non_empty(target)) return text.append(*target);
  json::append_value(text, arguments);
  return text;
}

DiffLineCounts diff_line_counts(const json::Value& diff) {
  if (const auto text = diff.string()) return count_diff_text(*text);
  if (diff.is_object()) return count_diff_member(diff);
  DiffLineCounts total;
  // Items are summed at every depth: diffs of 2 added and 1 removed, and of 3 added, give 5 and 1.
  for (const auto& item : diff.items()) {
    const auto [added, removed] = diff_line_counts(item);
    total.added += added;
    total.removed += removed;
  }
  return total;
}

}  // namespace zarvick
