/*
 * Stores a command that the client ran itself as a tool call with its result, though the rollout
 * holds it as a single event. The item is first read as a whole, and only a complete one is
 * written: an assistant event, a tool call row under the same uid, and then the result, which is
 * tied to the call by the item's id.
 */
#include "providers/codex/rollout/native_command.h"

#include "base/path.h"
#include "ingest/tool_call_text.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view TOOL_NAME = "exec_command";

// `id` and `output` are views into the record, which must outlive the run. The command is owned,
// as it is put together from words.
struct NativeCommand {
  std::string_view id;
  std::string command;
  std::string_view output;
  bool failed;
};

std::string shell_quote(std::string_view argument) {
  if (all_alphanumeric_or(argument, "_./:@+=,-")) return std::string(argument);
  // A single quote cannot stand inside single quotes, so the quoting is closed, the quote is added
  // in double quotes, and the quoting is opened again: it's becomes 'it'"'"'s'.
  return fmt::format("'{}'", replace_all(argument, "'", R"('"'"')"));
}

// The flag must be the last word but one, so that the last word is the whole script. For
// "/bin/bash", "-lc", "ls -la" the text is ls -la. With a further argument after the script, the
// words are quoted and joined instead.
bool is_shell_script(const std::vector<std::string>& words) {
  return words.size() >= 3 && is_one_of(file_name(words.front()), {"sh", "zsh", "ksh", "bash", "dash", "fish"}) &&
         is_one_of(words[words.size() - 2], {"-c", "-lc", "-ic"});
}

/// The command as somebody would have typed it.
std::string command_text(std::vector<std::string> words) {
  if (is_shell_script(words)) return std::move(words.back());
  for (std::string& word : words) word = shell_quote(word);
  return join(words, " ");
}

std::optional<NativeCommand> read_native_command(const json::Value& item) {
  const TextView id = non_empty(item["id"].string());
  // A command that is not a list of strings becomes an empty text, which the check below rejects.
  std::string command = ok(json::read<std::vector<std::string>>(item["command"])).transform(command_text).value_or("");
  const TextView output = item["aggregated_output"].string();
  const auto exit_code = item["exit_code"].integer();
  // An empty output is fine, but a missing one is not, and without an exit code there is no
  // telling whether the command failed.
  if (!id || is_blank(command) || !output || !exit_code) return std::nullopt;
  return NativeCommand{*id, std::move(command), *output, *exit_code != 0};
}

/// The model's own request is another record, so this event has neither a model nor usage.
Result<void> write_call(RecordRows& rows, const RolloutRecord& record, const NativeCommand& run) {
  const json::Value arguments = json::Object{{"cmd", run.command}};
  const std::string uid = record.uid("native_command_call");
  // This is added as a plain event, so the request span is passed along explicitly.
  TRY(rows.add_event({.message_id = uid,
                      .ts_ms = record.ts_ms,
                      .role = Role::Assistant,
                      .kind = EventKind::ToolUse,
                      .text = tool_call_event_text(TOOL_NAME, run.command, arguments),
                      .event_uid = uid,
                      .request_span = std::to_string(rows.state.request_span)}));
  // The row shares the event's uid as its message id, while `tool_use_id` is the id that the
  // result refers to.
  return upsert_tool_call(rows.store, {.session = rows.meta.session(),
                                       .message_id = uid,
                                       .tool_use_id = run.id,
                                       .ts_ms = record.ts_ms,
                                       .name = TOOL_NAME,
                                       .target = run.command,
                                       .args_json = json::to_text(arguments),
                                       .is_error = run.failed});
}

Result<void> write_result(RecordRows& rows, const RolloutRecord& record, const NativeCommand& run) {
  ToolResultFacts facts = function_call_output_facts(run.output, run.id);
  // The exit code decides the status, whatever was read from the output.
  facts.result_status = run.failed ? ResultStatus::Errored : ResultStatus::Completed;
  if (run.failed) facts.error_signal = "exit_code";
  const std::string uid = record.uid("native_command_result");
  return rows.add_tool_result({.message_id = uid, .ts_ms = record.ts_ms, .text = run.output, .event_uid = uid},
                              std::move(facts));
}

}  // namespace

Result<void> write_native_command(RecordRows& rows, const RolloutRecord& record) {
  const auto run = read_native_command(record.payload["item"]);
  // An incomplete item writes nothing, and so remains a record that changed nothing in the store.
  if (!run) return {};
  TRY(write_call(rows, record, *run));
  TRY(write_result(rows, record, *run));
  // Reached only when both the call and the result are stored, as TRY returns early on an error.
  return rows.drop_unknown_marker(record.line);
}

}  // namespace zarvick::codex
