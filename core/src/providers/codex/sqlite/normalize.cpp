/*
 * Writes captured Codex items to the store as events, markers, tool calls, file edits, images,
 * prompt history and delegations. normalize hands an item to write_content, which picks a writer
 * by the item's kind, and then records the threads that the item delegated to, if relationships
 * are wanted. The writers share one ItemRows, whose add_event answers whether the event is new;
 * several of them write their dependent rows only on that answer. The numbering of tool results
 * carries over from one item to the next.
 */
#include "providers/codex/sqlite/normalize.h"

#include "base/hash.h"
#include "providers/codex/rollout/format.h"

namespace zarvick::codex {
namespace {

std::string_view marker_kind(std::string_view item_kind) {
  if (item_kind == "subAgentActivity") return "subagent_activity";
  if (item_kind == "contextCompaction") return "compaction";
  // These kinds keep their own name, so "sleep" stays "sleep". A kind that is not listed becomes
  // "unknown", but write_as_marker still stores the item's value with it.
  return is_one_of(item_kind, {"reasoning", "hookPrompt", "imageView", "sleep"}) ? item_kind : "unknown";
}

Result<void> write_as_marker(ItemRows& rows, const Item& item) {
  return rows.add_marker(item.id, item.ts, marker_kind(item.kind), item.value, item.turn_id);
}

Result<void> write_agent_message(ItemRows& rows, const Item& item) {
  // The phase is a marker of its own beside the event, with an id derived from the item's: "m1"
  // gives "m1:phase". It is added whether or not the event was new.
  TRY(rows.add_event(item, {.role = Role::Assistant, .text = item.value["text"].string()}));
  const TextView phase = item.value["phase"].string();
  if (!phase) return {};
  return rows.add_marker(item.id + ":phase", item.ts, "message_phase", json::Object{{"phase", phase}}, item.turn_id);
}

/// A thread keeps the parts of a reasoning item as plain texts, where a rollout has typed parts.
std::string reasoning_text(const json::Value& parts) {
  std::vector<std::string_view> texts;
  for (const json::Value& part : parts.items()) {
    // A part may be a plain string or an object with a "text" member. One that is neither adds
    // nothing, not even an empty line.
    if (const TextView text = first_present(part.string(), part["text"].string())) texts.push_back(*text);
  }
  return join(texts, "\n");
}

// The summary is preferred, and the content is read only when the summary is blank. With both
// blank there is no text for a thinking event, so the item is kept as a marker instead.
Result<void> write_reasoning(ItemRows& rows, const Item& item) {
  std::string text = reasoning_text(item.value["summary"]);
  if (is_blank(text)) text = reasoning_text(item.value["content"]);
  if (is_blank(text)) return write_as_marker(rows, item);
  TRY(rows.add_event(item, {.role = Role::Assistant, .kind = EventKind::Thinking, .text = text}));
  return {};
}

// Writes one change of a file change item. A change without a path is left out without an error,
// but it still uses up its index: if the first of two changes has no path, the second is still
// "f1:1" for item "f1". The ids thus depend only on the position in the item.
Result<void> write_file_edit(ItemRows& rows, const Item& item, size_t index, const json::Value& change) {
  const TextView path = change["path"].string();
  if (!path) return {};
  const std::string edit_id = fmt::format("{}:{}", item.id, index);
  TRY(upsert_file_edit(rows.store, {.session = rows.session(),
                                    .message_id = item.id,
                                    .tool_use_id = edit_id,
                                    .ts_ms = item.ts,
                                    .git_branch = rows.thread.branch,
                                    .cwd = rows.thread.cwd,
                                    .file_path = *path,
                                    .tool_name = item.kind}));
  // Finds the row by the same edit id, so it has to follow the upsert that makes sure the row
  // exists.
  return rows.store.execute(
      "UPDATE file_edits SET structured_patch_json = ? WHERE source = 'codex' AND session_id = ? AND tool_use_id = ?",
      json::to_text(change), rows.thread.id, edit_id);
}

// The edits normally follow only a new event. An event that was already there gets them as well
// when rollout_has_call_without_edits answers true, since otherwise that call would stay without
// its edits.
Result<void> write_file_change(ItemRows& rows, const Item& item) {
  const bool is_new =
      TRY(rows.add_event(item, {.role = Role::Assistant, .kind = EventKind::ToolUse, .text = "file changes"}));
  if (!is_new && !rows.rollout_has_call_without_edits(item)) return {};
  const auto changes = item.value["changes"].items();
  for (size_t index = 0; index < changes.size(); ++index) TRY(write_file_edit(rows, item, index, changes[index]));
  return {};
}

// Decides between write_tool and a plain marker for the kinds that write_content has not matched
// by itself. File changes are absent here because they are matched earlier.
bool is_tool(const Item& item) {
  return is_one_of(item.kind, {"commandExecution", "mcpToolCall", "webSearch", "collabAgentToolCall"});
}

// An MCP call is named after its server and tool, so server "files" with tool "read" gives
// "mcp:files.read". A missing half becomes "unknown".
std::string tool_name(const Item& item) {
  if (item.kind == "commandExecution") return "shell";
  if (item.kind == "webSearch") return "web_search";
  const TextView tool = item.value["tool"].string();
  if (item.kind == "collabAgentToolCall") return std::string(tool.value_or("collab_agent"));
  return fmt::format("mcp:{}.{}", item.value["server"].string().value_or("unknown"), tool.value_or("unknown"));
}

// The first evidence found decides: a boolean error, then the exit code, then the status. Exit
// code 2 therefore counts as failed even beside the status "completed". Without such evidence, as
// for a call with another status, the answer stays open instead of being taken for success.
std::optional<bool> has_failed(const json::Value& call) {
  if (call["error"].is_bool()) return call["error"].is_true();
  if (const auto exit_code = call["exitCode"].integer()) return *exit_code != 0;
  if (is_one_of(call["status"].string(), {"completed", "failed"})) return call["status"] == "failed";
  return std::nullopt;
}

// Names the evidence of a failure, looking at the exit code before the error flag. A call with
// exit code 1 and a true error gives "exit_code". Absent when none of the three shows a failure.
TextView error_signal(const json::Value& call) {
  if (call["exitCode"].integer().value_or(0) != 0) return "exit_code";
  if (call["error"].is_true()) return "mcp_err";
  return call["status"] == "failed" ? TextView("tool_status") : std::nullopt;
}

Result<void> write_tool_call(ItemRows& rows, const Item& item) {
  const TextView target = first_present(item.value["command"].string(), item.value["query"].string());
  if (!TRY(rows.add_event(item, {.role = Role::Assistant, .kind = EventKind::ToolUse, .text = target}))) return {};
  // Both ids are the item's. RolloutTwins counts a call as the rollout's only where the two
  // differ, so rows written here are not mistaken for the rollout's.
  return upsert_tool_call(rows.store, {.session = rows.session(),
                                       .message_id = item.id,
                                       .tool_use_id = item.id,
                                       .ts_ms = item.ts,
                                       .name = tool_name(item),
                                       .target = target,
                                       .args_json = json::to_text(item.value["arguments"].or_else(item.value)),
                                       .is_error = has_failed(item.value)});
}

}  // namespace

Result<void> ItemNormalizer::normalize(const Item& item) {
  TRY(write_content(item));
  // The content is written in either case; without relationships only the delegations are left
  // out.
  if (!with_relationships_) return {};
  for (const std::string_view child : delegated_threads(item)) {
    TRY(rows_.add_delegation({.parent = rows_.session(),
                              .evidence_kind = "codex_sqlite_item",
                              .child_session_id = child,
                              .evidence_ref = item.id,
                              .spawned_at_ms = item.ts}));
  }
  return {};
}

Result<void> ItemNormalizer::write_content(const Item& item) {
  if (item.kind == "userMessage") return write_user_message(item);
  if (item.kind == "agentMessage") return write_agent_message(rows_, item);
  if (item.kind == "reasoning") return write_reasoning(rows_, item);
  if (item.kind == "fileChange") return write_file_change(rows_, item);
  // A kind unknown to this function ends as a marker, so no item is dropped here for its kind.
  return is_tool(item) ? write_tool(item) : write_as_marker(rows_, item);
}

// Images are handled apart from the text, so they are added even if the text is empty or its event
// already exists. An image's index is its place among all parts: in a text followed by an image it
// is 1.
Result<void> ItemNormalizer::write_user_message(const Item& item) {
  const json::Value& content = item.value["content"];
  const std::string text = join_codex_text_parts(content);
  const bool is_new = !text.empty() && TRY(rows_.add_event(item, {.role = Role::User, .text = text}));
  for (size_t index = 0; index < content.items().size(); ++index) {
    const json::Value& part = content.at(index);
    if (part["type"] == "input_image") TRY(rows_.add_image(item, index, attached_image_text(part)));
  }
  // Prompt history takes a text only once, with its new event, and only from a thread that is not
  // a child. Context that Codex itself wrapped into a user message is no prompt.
  return is_new && keeps_history_ && !is_codex_context_wrapper(text) ? write_prompt(item, text) : Result<void>();
}

Result<void> ItemNormalizer::write_prompt(const Item& item, std::string_view prompt) {
  const Thread& thread = rows_.thread;
  const uint64_t inserted =
      TRY(insert_history_prompt(rows_.store, {SOURCE, thread.id, thread.cwd, prompt, prompt_hash(prompt), item.ts}));
  // The row id is read only after a real insert. Otherwise SQLite would still answer with the id
  // of some earlier insert, and history_ids_ would name a foreign row.
  if (inserted > 0) history_ids_.push_back(rows_.store.last_insert_rowid());
  return {};
}

// Writes the call first and then its result, if the item has an output. The result does not depend
// on the call being new, so a call that is already there can still gain one.
Result<void> ItemNormalizer::write_tool(const Item& item) {
  TRY(write_tool_call(rows_, item));
  const json::Value& output = item.value.first_of({"aggregatedOutput", "result"});
  if (output.is_absent()) return {};

  ToolResultFacts facts = function_call_output_facts(output, item.id);
  // Done for each output before its event is added, so that one whose event already exists takes
  // part in the numbering too.
  tool_results_.number(facts);
  // The item's own verdict overrides the status derived from the output. Without a verdict the
  // derived one stands.
  if (const auto failed = has_failed(item.value)) {
    facts.result_status = *failed ? ResultStatus::Errored : ResultStatus::Completed;
  }
  facts.error_signal = error_signal(item.value);
  // Call and result come from one item, so the result needs a uid of its own: "c1" gives
  // "c1:result". An output that is not a string is stored as JSON text.
  TRY(rows_.add_event(item, {.role = Role::ToolResult,
                             .kind = EventKind::ToolResult,
                             .text = output.is_string() ? std::string(*output.string()) : json::to_text(output),
                             .event_uid = item.id + ":result",
                             .facts = &facts}));
  return {};
}

}  // namespace zarvick::codex
