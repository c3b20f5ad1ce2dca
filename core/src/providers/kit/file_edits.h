#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "ingest/tool_call_text.h"
#include "json/value.h"

namespace zarvick::kit {

/// Where the arguments of some tools that change a file say which file and how. Keys that a tool leaves out are empty.
///
///     constexpr EditTool EDITS[] = {{.tools = {"edit"}, .paths = {"path"}, .old_text = "old", .new_text = "new"},
///                                   {.tools = {"write"}, .paths = {"path"}, .content = "content"}};
struct EditTool {
  std::array<std::string_view, 4> tools;
  std::array<std::string_view, 3> paths;
  /// The text that was replaced and the text that replaced it.
  std::string_view old_text;
  std::string_view new_text;
  /// The whole text that was written.
  std::string_view content;
  /// A diff, or a list of replacements, each with `old_text` and `new_text`.
  std::string_view diff;
  std::string_view replacements;
};

/// What a call of an edit tool did to its file.
struct EditFacts {
  std::string file_path;
  DiffLineCounts lines;
};

/// The edit that a call of one of `tools` made, its path joined to `cwd` when it is relative.
std::optional<EditFacts> edit_of_call(std::span<const EditTool> tools, std::string_view tool,
                                      const json::Value& arguments, TextView cwd);

}  // namespace zarvick::kit
