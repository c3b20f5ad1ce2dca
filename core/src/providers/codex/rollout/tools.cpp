/*
 * Writes the tool calls, tool results and file edits of a rollout to the store and works out which
 * calls failed. ToolCalls::write routes a record by its type to a call, an output or an end event,
 * while end_command_item and end_file_change read similar facts from a record's "item". Signs of
 * failure gather in error_signals_ by call id and outputs wait in pending_results_, because the
 * two come in separate records. settle_tool_result_statuses then joins them, lets the state of the
 * turn decide about outputs without a failure, and empties both.
 */
#include "providers/codex/rollout/tools.h"

#include "ingest/content_text.h"
#include "ingest/tool_call_text.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view TOOL_SEARCH = "tool_search";

// Brings the different forms of arguments to one JSON value, which serves for the event text, the
// target and the stored arguments alike.
json::Value call_arguments(const RolloutRecord& record) {
  if (record.payload_type == "tool_search_call") return record.payload["arguments"];
  if (record.payload_type == "custom_tool_call") {
    return json::Object{{"input", record.payload["input"].string().value_or("")}};
  }
  const std::string_view text = record.payload["arguments"].string().value_or("");
  auto arguments = json::parse(text);
  // Text that does not parse is kept whole instead of being lost: `ls -l` becomes {"arguments":
  // "ls -l"}.
  return arguments ? std::move(*arguments) : json::Object{{"arguments", text}};
}

// The first header in line order wins, whatever its kind, so a patch of several files is known by
// the first: "*** Add File: a.txt" gives "a.txt". A patch without a header has no path.
TextView apply_patch_first_path(std::string_view patch) {
  for (const std::string_view line : split_lines(patch)) {
    for (const std::string_view header : {"*** Update File: ", "*** Delete File: ", "*** Add File: "}) {
      if (const TextView path = strip_prefix(trim(line), header)) return path;
    }
  }
  return std::nullopt;
}

/// A tool search has a name of its own; every other call names its tool.
std::string_view call_name(const RolloutRecord& record) {
  if (record.payload_type == "tool_search_call") return TOOL_SEARCH;
  return record.payload["name"].string().value_or("");
}

std::string tool_output_text(const json::Value& output) {
  // An output that yields no text becomes an empty string, so its result event is still written.
  return output.is_array() ? join_codex_text_parts(output) : json_scalar_text(output).value_or("");
}

// A missing part gets a fixed word, so an invocation that names neither becomes "mcp.tool".
std::string mcp_tool_name(const json::Value& invocation) {
  return fmt::format("{}.{}", invocation["server"].string().value_or("mcp"),
                     invocation["tool"].string().value_or("tool"));
}

Result<void> write_file_edit(RecordRows& rows, const RolloutRecord& record, std::string_view call_id,
                             const json::Member& change) {
  // One call may change several files, so the path makes the id unique: call c1 on a.txt and b.txt
  // gives c1#a.txt and c1#b.txt. The update below finds its row by this id, which is why the
  // upsert comes first.
  const std::string edit_id = fmt::format("{}#{}", call_id, change.key);
  TRY(upsert_file_edit(rows.store, {.session = rows.meta.session(),
                                    .message_id = record.uid(record.payload_type),
                                    .tool_use_id = edit_id,
                                    .ts_ms = record.ts_ms,
                                    .git_branch = rows.meta.git_branch,
                                    .cwd = rows.meta.cwd,
                                    .file_path = change.key,
                                    .tool_name = "apply_patch"}));
  const json::Value& diff = change.value["unified_diff"];
  // A change without a diff text keeps the default counts, and its JSON is stored all the same.
  const DiffLineCounts lines = diff.is_string() ? diff_line_counts(diff) : DiffLineCounts();
  return rows.store.execute(
      "UPDATE file_edits SET lines_added = ?, lines_removed = ?, structured_patch_json = ? "
      "WHERE source = 'codex' AND session_id = ? AND tool_use_id = ?",
      lines.added, lines.removed, json::to_text(change.value), rows.meta.session_id, edit_id);
}

}  // namespace

Result<void> ToolCalls::write(const RolloutRecord& record) {
  const std::string_view call_id = record.payload["call_id"].string().value_or("");
  if (record.is_item("function_call") || record.is_item("custom_tool_call") || record.is_item("tool_search_call")) {
    return write_call(record, call_id);
  }
  if (record.is_item("function_call_output") || record.is_item("custom_tool_call_output")) {
    return write_output(record, call_id, record.payload["output"]);
  }
  if (record.is_item("tool_search_output")) {
    // What the search found is a list of tool definitions, shown as it came.
    return write_output(record, call_id, json::Value(json::to_text(record.payload["tools"])));
  }
  // The end events below reach their call only through its id. Calls and outputs are handled
  // before this check, because they are events of the session even without one.
  if (call_id.empty()) return {};
  if (record.is_event("exec_command_end")) return end_command(record, call_id);
  if (record.is_event("patch_apply_end")) return end_patch(record, call_id);
  if (record.is_event("mcp_tool_call_end")) return end_mcp_call(record, call_id);
  if (record.is_event("web_search_end")) return end_web_search(record, call_id);
  return {};
}

Result<void> ToolCalls::write_call(const RolloutRecord& record, std::string_view call_id) {
  const json::Value& payload = record.payload;
  const std::string_view name = call_name(record);
  const json::Value arguments = call_arguments(record);
  // For a patch the target comes from the raw payload, where "input" holds the patch text; it is
  // absent if no file header is found there.
  const TextView target = name == "apply_patch" ? payload["input"].string().and_then(apply_patch_first_path)
                                                : tool_call_target(name, arguments);
  const std::string uid = record.uid(record.payload_type);
  // The event and the tool call row share this id, so a payload without one falls back to the
  // record's uid for both.
  const std::string_view message_id = payload["id"].string().value_or(uid);
  TRY(rows_.add_model_event({.message_id = message_id,
                             .ts_ms = record.ts_ms,
                             .kind = EventKind::ToolUse,
                             .text = tool_call_event_text(name, target, arguments),
                             .event_uid = uid}));
  // The event is already written, so a call without an id or a name still shows in the session and
  // merely gets no tool call row.
  if (call_id.empty() || name.empty()) return {};
  calls_.emplace(call_id);
  return upsert_tool_call(rows_.store, {.session = rows_.meta.session(),
                                        .message_id = message_id,
                                        .tool_use_id = call_id,
                                        .ts_ms = record.ts_ms,
                                        .name = name,
                                        .target = target,
                                        .args_json = json::to_text(arguments)});
}

/// A result that an earlier read settled keeps its outcome while it is written again, so that a read from the start
/// changes nothing of it until its turn settles it otherwise. Answers whether it had one.
Result<bool> carry_settled_outcome(RecordRows& rows, std::string_view uid, ToolResultFacts& facts) {
  if (!rows.earlier.holds_event(uid)) return false;
  // The filter on the status passes over a result that is still unknown, as that is no outcome to
  // keep. `facts` changes only when a settled row is found.
  const auto settled = TRY(rows.store.find<std::pair<std::optional<ResultStatus>, std::optional<std::string>>>(
      "SELECT result_status, error_signal FROM session_events WHERE source = 'codex' AND session_id = ? "
      "AND event_uid = ? AND result_status IN ('completed', 'errored')",
      rows.meta.session_id, uid));
  if (!settled) return false;
  std::tie(facts.result_status, facts.error_signal) = *settled;
  return true;
}

Result<void> ToolCalls::write_output(const RolloutRecord& record, std::string_view call_id, const json::Value& output) {
  const std::string uid = record.uid(record.payload_type);
  ToolResultFacts facts = function_call_output_facts(output, call_id);
  const bool carries_outcome = !call_id.empty() && TRY(carry_settled_outcome(rows_, uid, facts));
  // Settling looks for a failure by call id, so a result without one is not queued and keeps the
  // facts it is written with. The flag tells settling whether the status was carried over from an
  // earlier read.
  if (!call_id.empty()) pending_results_.push_back({uid, std::string(call_id), carries_outcome});
  return rows_.add_tool_result({.message_id = record.payload["id"].string().value_or(uid),
                                .ts_ms = record.ts_ms,
                                .text = tool_output_text(output),
                                .event_uid = uid},
                               std::move(facts));
}

Result<void> ToolCalls::end_command(const RolloutRecord& record, std::string_view call_id) {
  const auto exit_code = record.payload["exit_code"].integer();
  // Zero is success and any other code a failure. Without an integer code nothing is noted, and
  // the outcome is left to settling.
  return exit_code ? set_outcome(call_id, *exit_code != 0, "exit_code") : Result<void>();
}

Result<void> ToolCalls::end_patch(const RolloutRecord& record, std::string_view call_id) {
  if (const auto success = record.payload["success"].boolean()) TRY(set_outcome(call_id, !*success, "patch_apply"));
  // The edits are written whatever the outcome, and also when the record does not tell it.
  for (const auto& change : record.payload["changes"].members()) TRY(write_file_edit(rows_, record, call_id, change));
  return {};
}

Result<void> ToolCalls::end_command_item(const RolloutRecord& record) {
  const json::Value& item = record.payload["item"];
  const auto exit_code = item["exit_code"].integer();
  if (!exit_code) return {};
  // Goes through note_outcome, unlike end_command, so that a zero here does not override a failure
  // already noted for the call.
  return note_outcome(item["id"].string().value_or(""), *exit_code != 0, "exit_code");
}

Result<void> ToolCalls::end_file_change(const RolloutRecord& record) {
  const json::Value& item = record.payload["item"];
  const std::string_view call_id = item["id"].string().value_or("");
  if (call_id.empty()) return {};
  const TextView status = item["status"].string();
  // Any other status leaves the outcome open, yet the changes below are still written.
  if (status == "completed" || status == "failed") TRY(note_outcome(call_id, status == "failed", "patch_apply"));
  for (const auto& change : item["changes"].members()) TRY(write_file_edit(rows_, record, call_id, change));
  return {};
}

Result<void> ToolCalls::end_mcp_call(const RolloutRecord& record, std::string_view call_id) {
  const json::Value& invocation = record.payload["invocation"];
  const json::Value& result = record.payload["result"];
  const bool failed = result["Err"].is_present();
  // The signal is set directly, without set_outcome, because the upsert below brings the error
  // flag to the call's row itself.
  if (failed) error_signals_[std::string(call_id)] = "mcp_err";
  // A result that is not an object shows neither success nor failure, so is_error stays absent. An
  // object without "Err" counts as a success.
  return upsert_tool_call(rows_.store, {.session = rows_.meta.session(),
                                        .message_id = record.uid(record.payload_type),
                                        .tool_use_id = call_id,
                                        .ts_ms = record.ts_ms,
                                        .name = mcp_tool_name(invocation),
                                        .args_json = json::to_text(invocation),
                                        .is_error = result.is_object() ? std::optional(failed) : std::nullopt});
}

Result<void> ToolCalls::end_web_search(const RolloutRecord& record, std::string_view call_id) {
  // No outcome is read from this record, so the row gets the query as its target, a JSON null for
  // its arguments and no error flag.
  return upsert_tool_call(rows_.store, {.session = rows_.meta.session(),
                                        .message_id = record.uid(record.payload_type),
                                        .tool_use_id = call_id,
                                        .ts_ms = record.ts_ms,
                                        .name = "web_search",
                                        .target = record.payload["query"].string(),
                                        .args_json = "null"});
}

Result<void> ToolCalls::set_outcome(std::string_view call_id, bool failed, std::string_view signal) {
  // The call's row is updated at once, but the row of its output has to wait for settling, which
  // finds the failure through this map.
  if (failed) error_signals_[std::string(call_id)] = signal;
  return set_tool_call_error(rows_.store, rows_.meta.session(), call_id, failed);
}

/// A call that two records tell of failed if either says so.
Result<void> ToolCalls::note_outcome(std::string_view call_id, bool failed, std::string_view signal) {
  // If an exit code of 1 was noted first and another record then reports 0, the call stays failed.
  // In the opposite order the failure replaces the success.
  if (!failed && error_signals_.contains(call_id)) return {};
  return set_outcome(call_id, failed, signal);
}

Result<void> ToolCalls::settle_tool_result_statuses(Turn turn) {
  for (const auto& [event_uid, call_id, carries_outcome] : std::exchange(pending_results_, {})) {
    const auto failure = error_signals_.find(call_id);
    const TextView signal = failure == error_signals_.end() ? TextView() : failure->second;
    // While the turn is open a sign of failure may still come, so a fresh result is left as
    // written. A carried outcome goes on, since this read has not confirmed it, and is set back to
    // Unknown.
    if (!signal && turn == Turn::Open && !carries_outcome) continue;
    // A result with the signal "exit_code" becomes Errored even in an open turn. One without a
    // signal becomes Completed once its turn has ended.
    const auto status = signal               ? ResultStatus::Errored
                        : turn == Turn::Open ? ResultStatus::Unknown
                                             : ResultStatus::Completed;
    TRY(
        rows_.store.execute("UPDATE session_events SET result_status = ?, error_signal = ? "
                            "WHERE source = 'codex' AND session_id = ? AND event_uid = ?",
                            status, signal, rows_.meta.session_id, event_uid));
    // A carried result was just made Unknown, so its call must not be settled as a success yet.
    if (!signal && turn == Turn::Open) continue;
    // A call whose turn ended without a sign of failure succeeded.
    if (!signal) TRY(settle_tool_call_success(rows_.store, rows_.meta.session(), call_id));
  }
  // Cleared only after the loop, since several outputs may share a call id and each has to find
  // the failure.
  error_signals_.clear();
  return {};
}

}  // namespace zarvick::codex
