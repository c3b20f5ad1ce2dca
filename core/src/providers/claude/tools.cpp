/*
 * Turns tool calls, their results and system records about subagents into events, with calls,
 * outcomes and markers beside them. A call and its result come in separate blocks that only the
 * call's id links, so a block without an id still gets its event but no call or outcome row. Both
 * kinds of result gather their facts first, have the caller's `ToolResultIndexer` number them, and
 * then move them into the event.
 */
#include "providers/claude/tools.h"

#include <algorithm>

#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "json/write.h"
#include "providers/claude/format.h"

namespace zarvick::claude {
namespace {

/// The record's structured result describes its block only when it has just one.
const json::Value& record_tool_use_result(const json::Value& record) {
  const auto is_result = [](const json::Value& block) { return block["type"] == "tool_result"; };
  const auto blocks = record_message(record)["content"].items();
  const auto first = std::ranges::find_if(blocks, is_result);
  // With no result block the first test fails before `first + 1` is formed, and with two `none_of`
  // meets the second. Both cases give the absent value, so a result is not credited to the wrong
  // call.
  return first != blocks.end() && std::none_of(first + 1, blocks.end(), is_result) ? record["toolUseResult"]
                                                                                   : json::Value::absent();
}

/// A result may stand in for earlier calls.
void add_replacement_marker(RecordRows& rows, const json::Value& meta, std::string_view uid) {
  const auto collapsed_calls = meta["collapsedCalls"].integer();
  if (!meta["replaces"].is_array() && !collapsed_calls) return;
  json::Value replaces = meta["replaces"].is_array() ? meta["replaces"] : json::Value();
  // Works on a copy, so ["a", 7] is stored as ["a"] and the record keeps both. The check above has
  // already passed, so an array left empty here still gets its marker.
  if (json::Array* ids = replaces.array()) std::erase_if(*ids, [](const json::Value& id) { return !id.is_string(); });
  rows.add(Marker{.uid = fmt::format("{}:replacement", uid),
                  .kind = "tool_replacement",
                  .subkind = "tool_result",
                  .payload_json = fields_object_json({{"replaces", replaces}, {"collapsedCalls", collapsed_calls}})});
}

// Needs only the agent's id: a result that names no call still gets its marker, with no parent.
void add_agent_marker(RecordRows& rows, TextView agent_id, TextView call_id, std::string_view uid) {
  if (!agent_id) return;
  rows.add(Marker{.uid = fmt::format("{}:agent", uid),
                  .kind = "subagent_notification",
                  .subkind = "tool_use_result_agent_id",
                  .payload_json = fields_object_json({{"agent_id", agent_id}, {"tool_use_id", call_id}}),
                  .parent_id = call_id});
}

// An error flag outranks the status word, so a record with "is_error" true and status "completed"
// is Errored. Otherwise the word decides, in any letter case: "Done" gives Completed.
ResultStatus subagent_status(const json::Value& record) {
  using enum ResultStatus;
  if (record["is_error"].is_true() || record["isError"].is_true()) return Errored;
  const std::string word =
      ascii_lower(first_string_of_keys(record, {"status", "state", "terminal_status", "terminalStatus"}).value_or(""));
  if (is_one_of(word, {"ok", "done", "success", "complete", "completed", "succeeded"})) return Completed;
  if (is_one_of(word, {"error", "errored", "failed", "failure"})) return Errored;
  if (is_one_of(word, {"aborted", "canceled", "cancelled", "interrupted"})) return Cancelled;
  if (is_one_of(word, {"running", "started", "pending", "in_progress"})) return Running;
  // Reached when the word is missing or in none of the lists. A status of "paused" is thus
  // Completed if the subtype says so, and Unknown if not.
  return record["subtype"] == "subagent_completed" ? Completed : Unknown;
}

std::optional<ToolResultFacts> claude_tool_result_status(const json::Value& record) {
  const TextView agent_id = first_string_of_keys(record, {"agent_id", "agentId"});
  const TextView subagent_session_id = first_string_of_keys(record, {"subagent_session_id", "subagentSessionId"});
  // Either id is enough to make the record a subagent's. A record with neither yields no facts,
  // which is how the caller tells other system records apart.
  if (!agent_id && !subagent_session_id) return std::nullopt;
  ToolResultFacts facts = tool_output_truncation_facts(record.first_of({"content", "output", "result", "message"}));
  facts.tool_use_id = first_string_of_keys(
      record, {"parent_tool_use_id", "parentToolUseId", "parentToolUseID", "tool_use_id", "toolUseId"});
  facts.event_source = "subagent_notification";
  facts.agent_id = agent_id;
  facts.subagent_session_id = subagent_session_id;
  facts.result_status = subagent_status(record);
  // Running and Unknown set no error signal, since neither says that the subagent failed.
  if (facts.result_status == ResultStatus::Errored || facts.result_status == ResultStatus::Cancelled) {
    facts.error_signal = "subagent_status";
  }
  return facts;
}

}  // namespace

void add_tool_use(RecordRows& rows, const json::Value& block, std::string uid) {
  const std::string_view id = block["id"].string().value_or("");
  const std::string_view name = block["name"].string().value_or("");
  const json::Value& input = block["input"];
  const TextView target = claude_tool_target(name, input);
  rows.add(Event{.uid = std::move(uid),
                 .role = Role::Assistant,
                 .kind = EventKind::ToolUse,
                 .text = tool_call_event_text(name, target, input)});
  // The event above is added regardless, but the call needs both an id, by which its outcome finds
  // it, and a name.
  if (!id.empty() && !name.empty()) rows.add(ToolCall{id, name, target, json::to_text(input)});
}

void add_tool_result(RecordRows& rows, const json::Value& record, const json::Value& block, std::string uid,
                     ToolResultIndexer& numbering) {
  const TextView call_id = block.first_of({"tool_use_id", "toolUseId"}).string();
  const json::Value& result = tool_use_result(block);
  // Both markers build their uids from `uid`, so they must come before the event, which moves it
  // away.
  add_replacement_marker(rows, block["_meta"], uid);
  add_agent_marker(rows, result["agentId"].string(), call_id, uid);

  ToolResultFacts facts = tool_result_block_facts(block);
  numbering.number(facts);
  // The block's own result comes first and the record's only stands in for it. The marker above
  // looks at the block's result alone, so an agent named just beside the message appears here but
  // gets no marker.
  facts.agent_id = non_empty(result.or_else(record_tool_use_result(record))["agentId"].string());
  rows.add(Event{.uid = std::move(uid),
                 .role = Role::ToolResult,
                 .kind = EventKind::ToolResult,
                 .text = json_scalar_text(block["content"]),
                 .raw_kind = "tool_result_block",
                 .facts = std::move(facts)});

  if (!non_empty(call_id)) return;
  // The client leaves "is_error" out of a successful result.
  rows.add(ToolCallOutcome{*call_id, block["is_error"].boolean()});
  // It writes the structured result beside the message rather than in its block.
  const json::Value& structured = result.or_else(record_tool_use_result(record));
  if (structured.is_present()) rows.add(edit_outcome(*call_id, structured));
}

void add_subagent_notification(RecordRows& rows, const json::Value& record, ToolResultIndexer& numbering) {
  auto facts = claude_tool_result_status(record);
  // Returns before the numbering, so a record that is no subagent's uses up no number.
  if (!facts) return;
  numbering.number(*facts);
  rows.add(Event{.uid = fmt::format("{}:subagent_notification", rows.context.key),
                 .role = Role::ToolResult,
                 .kind = EventKind::ToolResult,
                 .text = owned(non_blank(record["content"].string())),
                 .raw_kind = "system_subagent_notification",
                 .facts = std::move(facts),
                 .in_message = false});
}

}  // namespace zarvick::claude
