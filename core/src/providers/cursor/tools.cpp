/*
 * Works out from a tool call's name and input what it acts on, whether it edits files and whether
 * it delegates. describe_tool_call first reduces the name to one spelling, and the later lookups
 * depend on that. Patches found in the input are divided by split_patch_by_file.
 */
#include "providers/cursor/tools.h"

#include "base/text.h"
#include "providers/kit/tool_targets.h"

namespace zarvick::cursor {
namespace {

/// Cursor's own tools count in any case; every other name only as it is written.
constexpr std::string_view CASELESS_TOOLS[] = {"write", "strreplace", "applypatch", "delete", "editnotebook", "grep",
                                               "glob",  "shell",      "awaitshell", "task",   "subagent"};

// Compared with the canonical name, so a tool that is also in CASELESS_TOOLS must be spelled here
// exactly as there.
constexpr std::string_view EDIT_TOOLS[] = {"write",       "delete",       "edit_file",     "strreplace",
                                           "applypatch",  "write_file",   "create_file",   "delete_file",
                                           "apply_patch", "editnotebook", "edit_notebook", "search_replace"};

constexpr kit::ToolTarget TOOL_TARGETS[] = {
    {{"shell", "awaitshell"}, {"command", "cmd"}},
    {{"grep", "glob"}, {"pattern", "query", "path"}},
    {{},
     {"path", "file_path", "filePath", "target_file", "relative_workspace_path", "notebook_path", "uri", "url", "query",
      "command"}},
};

// "StrReplace" becomes "strreplace", while "Edit_File" is returned as written and so does not
// match "edit_file".
std::string_view canonical_cursor_tool_name(std::string_view name) {
  name = kit::unqualified_tool_name(name);
  for (const std::string_view tool : CASELESS_TOOLS) {
    if (equals_ignoring_ascii_case(name, tool)) return tool;
  }
  return name;
}

TextView first_patch_file(std::string_view patch) {
  const auto sections = split_patch_by_file(patch);
  return sections.empty() ? std::nullopt : TextView(sections.front().path);
}

TextView cursor_tool_target(std::string_view tool, const json::Value& input) {
  // An input that is itself a string is tried as a patch; without a file header in it, its first
  // line is the target.
  if (const TextView text = non_empty(input.string())) {
    return first_patch_file(*text).value_or(trim(first_line(*text)));
  }
  const TextView patched = input["patch"].string().and_then(first_patch_file);
  return patched ? patched : kit::find_tool_target(TOOL_TARGETS, tool, input);
}

// The first key with text that is not blank wins, and the input's own string comes last.
TextView tool_input_patch_text(const json::Value& input) {
  for (const std::string_view key : {"patch", "diff", "unified_diff", "structuredPatch"}) {
    if (const TextView patch = non_blank(input[key].string())) return patch;
  }
  return input.string();
}

}  // namespace

ToolUse describe_tool_call(std::string_view name, const json::Value& input) {
  const std::string_view tool = canonical_cursor_tool_name(name);
  ToolUse use{.target = cursor_tool_target(tool, input),
              .edits_files = contains(EDIT_TOOLS, tool),
              .delegates = is_one_of(tool, {"subagent", "task"})};
  // An editing call without a patch ends up with no sections, since an empty text has no header.
  if (use.edits_files) use.patch_sections = split_patch_by_file(tool_input_patch_text(input).value_or(""));
  return use;
}

}  // namespace zarvick::cursor
