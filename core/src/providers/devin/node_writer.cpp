/*
 * Turns a session's message nodes into rows. For each node, `begin_node` first sets what its rows
 * share, the uid prefix and the template `node_`; then a writer chosen by role adds the rows
 * through `add_event` and `add_marker`, which read that state. A tool call in a message is joined
 * with the recorded state of the same id. `claim_state` remembers the ids that nodes name, so
 * `write_unnamed_tool_calls` must come after the last node, or it would write calls that a later
 * node still names.
 */
#include "providers/devin/node_writer.h"

#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "ingest/tool_call_text.h"
#include "json/write.h"
#include "providers/kit/marker_text.h"

namespace zarvick::devin {
namespace {

std::string node_name(int64_t node_id) { return fmt::format("n{}", node_id); }

std::string_view type_name(const json::Value& value) {
  if (value.is_bool()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return value.is_object() ? "object" : "null";
}

std::optional<std::string> text_if_present(const json::Value& value) {
  return value.is_present() ? std::optional(json::to_text(value)) : std::nullopt;
}

}  // namespace

NodeWriter::NodeWriter(kit::SessionRewrite& rows, const LoadedSession& loaded) : rows_(rows), loaded_(loaded) {
  // The ids of all nodes are gathered up front, so that a parent is found even when it comes later
  // in the list than its child. A message without an id of its own goes by its node: 12 becomes
  // "n12".
  for (const MessageNode& node : loaded.nodes) {
    const TextView own_id = non_empty(node.chat_message["message_id"].string());
    message_ids_[node.node_id] = owned(own_id).value_or(node_name(node.node_id));
  }
}

Result<void> NodeWriter::write(const MessageNode& node) {
  begin_node(node);
  // This marker comes on top of the rows for the message, even if the message turns out to be
  // malformed.
  if (const auto payload = fields_object_json({{"summarized_from", node.metadata["summarized_from"]}})) {
    TRY(add_marker("compaction", {.kind = "compaction_boundary", .payload_json = payload}));
  }
  const json::Value& message = node.chat_message;
  // The column was NULL or held no JSON. The node's metadata is kept as the marker's text so that
  // the node still leaves a trace.
  if (message.is_absent()) {
    return add_marker("malformed", {.kind = "malformed_node", .text = text_if_present(node.metadata)});
  }
  const TextView role = non_empty(message["role"].string());
  if (role == "user") return write_user(message);
  if (is_one_of(role, {"assistant", "final_answer"})) return write_assistant(message);
  if (role == "tool") return write_tool_result(message);
  if (role == "system") return add_marker("system", {.kind = "system", .text = devin_content_text(message)});
  // A missing or empty role ends here too, without a subkind.
  return add_marker("other", {.kind = "unknown", .subkind = role, .text = devin_content_text(message)});
}

void NodeWriter::begin_node(const MessageNode& node) {
  // This is the metadata inside the chat message, not the node's own column of that name.
  const json::Value& metadata = node.chat_message["metadata"];
  // A parent id that matches no loaded node leaves the row without a parent.
  const auto parent = node.parent_node_id ? message_ids_.find(*node.parent_node_id) : message_ids_.end();
  const auto& agent = loaded_.transcript.agent;
  uid_prefix_ = node_name(node.node_id);
  // Assigning the whole row also clears the role, model and token counts that the previous node
  // set. The parent id is a view into `message_ids_`, so that map must not change while nodes are
  // written.
  node_ = {.message_id = message_ids_.at(node.node_id),
           .parent_id = parent == message_ids_.end() ? TextView() : TextView(parent->second),
           .ts_ms = node.ts_ms,
           .request_id = metadata["request_id"].string(),
           .provider_message_id = node.chat_message["message_id"].string(),
           .stop_reason = metadata["finish_reason"].string(),
           .agent_version = agent ? TextView(agent->version) : TextView()};
}

Result<void> NodeWriter::write_user(const json::Value& message) {
  const auto text = devin_content_text(message);
  // Only an explicit false marks the turn as synthetic; a message without the flag counts as typed
  // by the user. A synthetic turn keeps its text in the marker but adds no prompt.
  if (message["metadata"]["is_user_input"].is_false()) {
    return add_marker("synthetic", {.kind = "synthetic_turn", .subkind = "user", .text = text});
  }
  if (text) {
    TRY(add_event("text", EventKind::Text, text));
    return rows_.add_prompt(*text, node_.ts_ms, loaded_.session.working_directory);
  }
  // Content that is there but gives no text is recorded by its JSON type: an array of image blocks
  // yields "array", a blank string "string".
  if (message["content"].is_absent()) return {};
  return add_marker("unsupported",
                    {.kind = "unsupported_block",
                     .subkind = "user_content",
                     .payload_json = fields_object_json({{"content_type", type_name(message["content"])}})});
}

Result<void> NodeWriter::write_assistant(const json::Value& message) {
  const json::Value& tokens = message["metadata"]["num_tokens"];
  const auto token_json = tokens.is_number() ? fields_object_json({{"num_tokens", tokens}}) : std::nullopt;
  // The role, model and token counts go into the template before the first `add_event`, since each
  // event copies it.
  node_.role = Role::Assistant;
  node_.model = first_present(message["metadata"]["generation_model"].string(), loaded_.session.model);
  node_.token_json = token_json;

  if (const TextView thinking = trimmed_non_empty(message["thinking"].string())) {
    TRY(add_event("thinking", EventKind::Thinking, thinking));
  }
  if (const auto text = devin_content_text(message)) {
    TRY(add_event("text", EventKind::Text, text));
    // Each assistant node with text overwrites this, so the last one wins. Nodes with only
    // thinking or tool calls leave it alone.
    last_assistant_text_ = first_chars(*text, NORMALIZED_TEXT_CHARS);
  }
  const auto entries = message["tool_calls"].items();
  for (size_t index = 0; index < entries.size(); ++index) {
    // A call without an id is named by its place. The second entry of node 12 becomes "n12:1", and
    // its event gets the uid "n12:tool:n12:1".
    const auto id = owned(non_empty(entries[index]["id"].string())).value_or(fmt::format("{}:{}", uid_prefix_, index));
    TRY(write_tool_call(ToolCall::of_message(id, entries[index], claim_state(id)), "tool:" + id));
  }
  return {};
}

// Writes one call as an event for the timeline and a tool call row, plus a file edit when the call
// names an edited file. Calls from messages and from bare states both come through here, so
// `uid_prefix_` and `node_` must be set for either.
Result<void> NodeWriter::write_tool_call(const ToolCall& call, std::string_view uid_suffix) {
  const TextView target = call.target();
  TRY(add_event(uid_suffix, EventKind::ToolUse, tool_call_event_text(call.name, target, call.arguments)));
  TRY(rows_.add_tool_call({.message_id = node_.message_id,
                           .tool_use_id = call.id,
                           .ts_ms = node_.ts_ms,
                           .name = call.name,
                           .target = target,
                           .args_json = text_if_present(call.arguments).value_or("{}"),
                           .is_error = call.is_error()}));
  const TextView file = call.edited_file();
  if (!file) return {};
  return rows_.add_file_edit({.message_id = node_.message_id,
                              .tool_use_id = call.id,
                              .ts_ms = node_.ts_ms,
                              .cwd = loaded_.session.working_directory,
                              .file_path = *file,
                              .tool_name = call.name});
}

Result<void> NodeWriter::write_tool_result(const json::Value& message) {
  const std::string_view call_id = message["tool_call_id"].string().value_or("");
  ToolResultFacts facts = function_call_output_facts(message["content"], call_id);
  facts.tool_use_id = call_id;
  // The recorded state decides the status and replaces whatever the content suggested. The content
  // supplies the remaining facts.
  facts.result_status = devin_tool_status(claim_state(call_id));
  const bool has_failed = facts.result_status == ResultStatus::Errored;
  if (has_failed) facts.error_signal = "tool_call_state.status";
  results_.number(facts, call_id);

  node_.role = Role::ToolResult;
  TRY(add_event(fmt::format("result:{}", call_id), EventKind::ToolResult, devin_content_text(message), &facts));
  // A failure is also noted on the row of the call itself, which an earlier node wrote. Without an
  // id there is no call to find.
  if (!has_failed || call_id.empty()) return {};
  return set_tool_call_error(rows_.store(), rows_.session(), call_id, true);
}

Result<void> NodeWriter::write_unnamed_tool_calls() {
  const SessionRow& session = loaded_.session;
  for (const auto& [id, state] : loaded_.tool_call_states) {
    // A state whose two JSON columns are both absent says nothing about the call and is skipped.
    if (named_calls_.contains(id) || (state.call.is_absent() && state.update.is_absent())) continue;
    // With no node to belong to, the call becomes its own message. The id "abc" gives the message
    // id "tcs:abc" and the event uid "tcs:abc:tool", which cannot clash with the "n" of node uids.
    uid_prefix_ = "tcs:" + id;
    node_ = {.message_id = uid_prefix_,
             .ts_ms = session.last_activity_ms().value_or(session.default_ms()),
             .role = Role::Assistant,
             .model = session.model};
    TRY(write_tool_call(ToolCall::of_state(id, state), "tool"));
  }
  return {};
}

// An empty id is not noted and, unless a state is stored under it, gets the shared empty state.
// The reference points into `loaded_` or this writer, so it stays valid between nodes.
const ToolCallState& NodeWriter::claim_state(std::string_view call_id) {
  if (!call_id.empty()) named_calls_.emplace(call_id);
  const auto found = loaded_.tool_call_states.find(call_id);
  return found == loaded_.tool_call_states.end() ? no_state_ : found->second;
}

Result<void> NodeWriter::add_event(std::string_view uid_suffix, EventKind kind, TextView text,
                                   const ToolResultFacts* facts) {
  const std::string uid = fmt::format("{}:{}", uid_prefix_, uid_suffix);
  // Works on a copy, so that the uid, kind, text and facts of one event do not carry over to the
  // next.
  SessionEventRow event = node_;
  event.project = event.cwd = loaded_.session.working_directory;
  event.event_uid = uid;
  event.kind = kind;
  event.text = text;
  event.facts = facts;
  return rows_.add_event(event);
}

// Callers give the kind and content. The uid, time and ids are filled in here from the current
// node and replace any that were passed.
Result<void> NodeWriter::add_marker(std::string_view uid_suffix, SessionMarkerRow marker) {
  const std::string uid = fmt::format("{}:{}", uid_prefix_, uid_suffix);
  marker.marker_uid = uid;
  marker.ts_ms = node_.ts_ms;
  marker.message_id = node_.message_id;
  marker.parent_id = node_.parent_id;
  marker.text = kit::marker_text(marker.text);
  return rows_.add_marker(marker);
}

}  // namespace zarvick::devin
