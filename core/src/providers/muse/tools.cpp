/*
 * Works out what a tool call acted on, whether it edits a file, and how it ended. The ending is
 * spread over three records, the call with its name, the outcome and the result, which
 * ToolOutcomes joins by call id. Its constructor goes through all the events first, so facts gives
 * the same answer wherever the outcome stands in the log.
 */
#include "providers/muse/tools.h"

#include "json/parse.h"
#include "providers/kit/tool_targets.h"

namespace zarvick::muse {
namespace {

constexpr kit::ToolTarget TOOL_TARGETS[] = {
    {{"bash"}, {"command"}},
    {{"bash_input"}, {"chars"}},
    {{"search"}, {"pattern"}},
    {{"web_search"}, {"query"}},
    {{SPAWN_TOOL}, {"role", "objective", "prompt"}},
    {{}, {"path", "file_path", "url", "query"}},
};

// An absent outcome or an unfamiliar word gives Unknown, so neither passes for success.
ResultStatus outcome_status(TextView outcome) {
  if (outcome == "completed") return ResultStatus::Completed;
  if (outcome == "failed") return ResultStatus::Errored;
  // A call that did not run to its end: Muse writes "skipped" for one that never started.
  const bool ended_early = is_one_of(outcome, {"skipped", "stopped", "canceled", "cancelled"});
  return ended_early ? ResultStatus::Cancelled : ResultStatus::Unknown;
}

/// A command that ran to its end is "completed" whatever its exit code.
bool is_failed_command(std::string_view tool, TextView output) {
  // Output that is not JSON, or has no exit_code, counts as exit code 0. Only {"exit_code": 2} and
  // the like count as failed.
  return tool == "bash" && output && json::parse_or_absent(*output)["exit_code"].integer().value_or(0) != 0;
}

}  // namespace

TextView muse_tool_target(const ToolCall& call) { return kit::find_tool_target(TOOL_TARGETS, call.name, call.args); }

bool is_file_edit(const ToolCall& call) { return is_one_of(call.name, {"edit_file", "write_file"}); }

ToolOutcomes::ToolOutcomes(std::span<const Event> events) {
  for (const Event& event : events) {
    if (const auto* ended = event.as<ToolBatchTerminal>()) calls_[ended->call_id].outcome = ended->outcome;
    if (const auto* batch = event.as<AssistantToolCallsCommitted>()) {
      for (const ToolCall& call : batch->calls) calls_[call.id].name = call.name;
    }
  }
}

ToolResultFacts ToolOutcomes::facts(const ToolResult& result) const {
  const auto found = calls_.find(result.tool_call_id);
  // A result whose call was never seen gets an empty name and no outcome, which ends as Unknown.
  const Call call = found == calls_.end() ? Call() : found->second;
  const ResultStatus status = outcome_status(call.outcome);
  ToolResultFacts facts = function_call_output_facts(result.text, result.tool_call_id);
  facts.result_status = status;
  if (status == ResultStatus::Errored || status == ResultStatus::Cancelled) facts.error_signal = "tool_batch.effect";
  // Only a completed call is examined further, so a recorded failure keeps its own signal. A
  // "bash" call that is "completed" with exit code 1 becomes Errored with "exit_code".
  if (status == ResultStatus::Completed && is_failed_command(call.name, result.text)) {
    facts.result_status = ResultStatus::Errored;
    facts.error_signal = "exit_code";
  }
  return facts;
}

}  // namespace zarvick::muse
