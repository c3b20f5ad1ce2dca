#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "json/value.h"

// What a tool call's arguments say in short.

namespace zarvick {

/// The path, command, URL or query that a generic function call is about.
TextView tool_call_target(std::string_view tool_name, const json::Value& arguments);

/// The text of a tool-use event: the name, a blank, and the target or, when there is none, the arguments' JSON.
std::string tool_call_event_text(std::string_view tool_name, TextView target, const json::Value& arguments);

struct DiffLineCounts {
  uint64_t added = 0;
  uint64_t removed = 0;

  bool operator==(const DiffLineCounts&) const = default;
};

/// Counts the lines of a diff text, of a list of diffs, of a hunk that lists its lines, or of the first member of an
/// object that holds one.
DiffLineCounts diff_line_counts(const json::Value& diff);

}  // namespace zarvick
