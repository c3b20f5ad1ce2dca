/*
 * Reads a tool call's name, arguments, target and outcome out of two records that may each be
 * incomplete: the message's entry and the recorded state. of_message prefers the entry and falls
 * back on the state, while of_state has the state alone. The other methods work on the resulting
 * ToolCall, which holds references, so both records must outlive it.
 */
#include "providers/devin/tools.h"

#include "ingest/content_text.h"

namespace zarvick::devin {
namespace {

constexpr std::string_view UNKNOWN_TOOL = "unknown";

// The raw input is searched even when the call has arguments, in case those lack the keys.
TextView first_argument(const ToolCall& call, std::initializer_list<std::string_view> keys) {
  return first_present(first_string_of_keys(call.arguments, keys),
                       first_string_of_keys(call.state.call["rawInput"], keys));
}

// Tries the first recorded location, then the first content item with a path, and only then the
// arguments.
TextView file_path(const ToolCall& call) {
  const json::Value& recorded = call.state.call;
  if (const TextView path = non_empty(recorded["locations"].at(0)["path"].string())) return path;
  for (const auto& item : recorded["content"].items()) {
    if (const TextView path = non_empty(item["path"].string())) return path;
  }
  return first_argument(call, {"file_path", "path", "filePath", "filename"});
}

}  // namespace

ResultStatus devin_tool_status(const ToolCallState& state) {
  // An update without a status gives Unknown, even if the call itself says "completed".
  const TextView status = state.update.or_else(state.call)["status"].string();
  if (status == "completed") return ResultStatus::Completed;
  if (is_one_of(status, {"error", "failed", "errored"})) return ResultStatus::Errored;
  if (is_one_of(status, {"pending", "running", "in_progress"})) return ResultStatus::Running;
  if (is_one_of(status, {"canceled", "cancelled"})) return ResultStatus::Cancelled;
  return ResultStatus::Unknown;
}

ToolCall ToolCall::of_message(std::string_view id, const json::Value& entry, const ToolCallState& state) {
  const TextView name = first_present(non_empty(entry["name"].string()), state.call["title"].string());
  return {id, name.value_or(UNKNOWN_TOOL), entry["arguments"].or_else(state.call["rawInput"]), state};
}

ToolCall ToolCall::of_state(std::string_view id, const ToolCallState& state) {
  const TextView name = first_present(state.call["title"].string(), state.call["name"].string());
  return {id, name.value_or(UNKNOWN_TOOL), state.call["rawInput"], state};
}

TextView ToolCall::target() const {
  return first_present(file_path(*this), first_argument(*this, {"command", "cmd", "query", "pattern", "url"}));
}

TextView ToolCall::edited_file() const {
  const TextView kind = state.call["kind"].string();
  // A recorded kind decides alone: a call of kind "read" named "write_file" is no edit. The name
  // counts only when there is no kind.
  const bool edits = kind ? kind == "edit" : name.contains("edit") || name.contains("write");
  return edits ? file_path(*this) : std::nullopt;
}

std::optional<bool> ToolCall::is_error() const {
  const ResultStatus status = devin_tool_status(state);
  // Running, cancelled and unknown calls are neither a success nor an error.
  if (status != ResultStatus::Completed && status != ResultStatus::Errored) return std::nullopt;
  return status == ResultStatus::Errored;
}

}  // namespace zarvick::devin
