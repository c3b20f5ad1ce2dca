#pragma once

#include <string>

#include "base/error.h"
#include "ingest/tool_result_facts.h"
#include "json/value.h"

namespace zarvick::goose {

struct ToolResult {
  /// The output, followed by the block's JSON when it holds more than text. That JSON is bounded.
  std::string text;
  /// All but the call's id and the numbering.
  ToolResultFacts facts;
  bool is_error = false;
};

/// Whether the outcome of a request or response has the status "success" rather than "error".
/// `noun` is "call" or "result".
Result<bool> has_succeeded(const json::Value& outcome, std::string_view noun);

/// From a block of the type "toolResponse".
Result<ToolResult> read_tool_result(const json::Value& block);

}  // namespace zarvick::goose
