/*
 * Recognises tool calls among the parts of a message and reads what they ask for and what came of
 * them. A call enters through `of`, which turns away parts that lack what the rest relies on; the
 * other methods then look into the borrowed state each time they are called. One helper judges
 * failure for both `has_failed` and `result_facts`, so the two agree.
 */
#include "providers/opencode/tools.h"

#include "providers/kit/tool_targets.h"

namespace zarvick::opencode {
namespace {

constexpr kit::ToolTarget TARGETS[] = {
    {{"webfetch"}, {"url"}},
    {{"read", "edit", "write"}, {"filePath", "file_path", "path"}},
    {{"bash"}, {"command"}},
    {{"grep", "glob"}, {"pattern"}},
    {{"task"}, {"subagent_type", "description", "prompt"}},
    {{}, {"filePath", "file_path", "path", "url", "command"}},
};

/// The field that says the call failed. A command that ran and failed has the status "completed".
TextView error_signal(const json::Value& state) {
  // The exit code is tested first because it tells more: a state with a failing exit and the
  // status "error" gives "exit_code".
  if (exit_code_failed(state["metadata"]["exit"])) return "exit_code";
  if (state["status"] == "error") return "tool_status";
  return std::nullopt;
}

}  // namespace

std::optional<ToolPart> ToolPart::of(const Part& part) {
  const TextView call_id = non_empty(part.data["callID"].string());
  const TextView name = part.data["tool"].string();
  if (!part.is("tool") || !call_id || !name) return std::nullopt;
  return ToolPart{*call_id, *name, part.data["state"]};
}

const json::Value& ToolPart::input() const {
  // It is static because the method returns a reference, which must outlive the call.
  static const json::Value NO_INPUT = json::Object();
  return state["input"].is_object() ? state["input"] : NO_INPUT;
}

TextView ToolPart::target() const {
  return kit::find_tool_target(TARGETS, name, input(), [](TextView as_it_is) { return as_it_is; });
}

bool ToolPart::changes_a_file() const { return is_one_of(name, {"edit", "write", "patch"}); }

const json::Value& ToolPart::output() const {
  // A call that failed before it gave any output holds only its error.
  if (!state["output"].has_value() && state["status"] == "error") return state["error"];
  return state["output"];
}

bool ToolPart::has_failed() const { return error_signal(state).has_value(); }

ToolResultFacts ToolPart::result_facts() const {
  ToolResultFacts facts = function_call_output_facts(output(), call_id);
  facts.error_signal = owned(error_signal(state));
  // The signal outranks the status, so a command that is "completed" with a failing exit code
  // counts as errored.
  if (facts.error_signal) {
    facts.result_status = ResultStatus::Errored;
  } else if (state["status"] == "completed") {
    facts.result_status = ResultStatus::Completed;
  }
  return facts;
}

}  // namespace zarvick::opencode
