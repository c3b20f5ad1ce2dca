#pragma once

#include <optional>
#include <string_view>

#include "base/text.h"
#include "ingest/tool_result_facts.h"
#include "providers/opencode/format.h"

namespace zarvick::opencode {

/// A part that calls a tool. It also holds the result, once there is one. It borrows from the part.
struct ToolPart {
  std::string_view call_id;
  std::string_view name;
  const json::Value& state;

  /// Absent for any other part, and for a call without an id or a name.
  static std::optional<ToolPart> of(const Part& part);

  /// Always an object.
  const json::Value& input() const;
  /// What the call acts on; it may be empty.
  TextView target() const;
  bool changes_a_file() const;

  /// What the call gave back: its output, or else the error of a call that failed.
  const json::Value& output() const;
  bool has_failed() const;
  /// All but the result's numbering.
  ToolResultFacts result_facts() const;
};

}  // namespace zarvick::opencode
