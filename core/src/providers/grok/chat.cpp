/*
 * Parses one Grok chat record into a typed ChatMessage. The record's type or role chooses the
 * body, and the builder for that body looks up fields under several spellings; an unknown kind
 * gives OtherMessage, not an error. catalog_prompt is a separate reading for the catalog, which
 * shares the tag stripping but accepts fewer records.
 */
#include "providers/grok/chat.h"

#include "ingest/content_text.h"
#include "providers/grok/fields.h"
#include "providers/kit/tool_targets.h"

namespace zarvick::grok {
namespace {

/// The text of a content or of one of its blocks.
TextView own_text(const json::Value& value) { return first_present(value.string(), value["text"].string()); }

bool is_text_block(const json::Value& block) {
  const TextView type = block["type"].string();
  // A block without a type passes as text, while one of another type is left out even if it has a
  // text field.
  return !type || is_one_of(type, {"text", "output_text"});
}

std::optional<std::string> grok_content_text(const json::Value& content) {
  if (!content.is_array()) return owned(trimmed_non_empty(own_text(content)));
  std::vector<std::string_view> pieces;
  for (const json::Value& block : content.items()) {
    const TextView piece = trimmed_non_empty(own_text(block));
    if (piece && is_text_block(block)) pieces.push_back(*piece);
  }
  // Without a usable piece the result is unset, not an empty string, so callers need to test only
  // the optional. Blocks "a", " " and "b" give "a" and "b" on two lines.
  return pieces.empty() ? std::nullopt : std::optional(join(pieces, "\n"));
}

/// What a trimmed text holds inside one pair of query tags, or else all of it; nothing when that is blank.
TextView strip_user_query_tags(TextView text) {
  const TextView opened = text ? strip_prefix(*text, "<user_query>") : std::nullopt;
  // The tags go only as a pair: "<user_query>hi</user_query>" gives "hi", while "<user_query>hi"
  // stays whole.
  return trimmed_non_empty(first_present(opened ? strip_suffix(*opened, "</user_query>") : std::nullopt, text));
}

void add_tool_call(std::vector<ToolCall>& calls, const json::Value& call) {
  const TextView name = first_string_field(call, {"name", "tool", "tool_name"});
  // Calls without a name are dropped. Entries of a tool_calls list and tool_use blocks both pass
  // through here.
  if (!name) return;
  calls.push_back({.name = std::string(*name),
                   .id = owned(first_string_field(call, {"id", "tool_call_id", "toolCallId"})),
                   .arguments = kit::decoded_arguments(call.first_of({"arguments", "args", "input"}))});
}

UserMessage user_message(const json::Value& record) {
  const json::Value& reason = record["synthetic_reason"];
  // The stripped view points into the temporary string of grok_content_text, so it has to be
  // copied within this expression. A reason that is no string still marks the message as
  // synthetic, with synthetic_reason left unset.
  return {.text = owned(strip_user_query_tags(grok_content_text(record["content"]))),
          .synthetic = reason.is_present(),
          .synthetic_reason = owned(reason.string())};
}

ReasoningMessage reasoning_message(const json::Value& record) {
  // The summary wins over the content. The encrypted flag does not depend on the text, so a
  // message can have both.
  return {.text = first_present(grok_content_text(record["summary"]), grok_content_text(record["content"])),
          .encrypted = record["encrypted_content"].is_present()};
}

AssistantMessage assistant_message(const json::Value& record, const json::Value& content) {
  AssistantMessage message{.text = grok_content_text(content),
                           .model = owned(first_string_field(record, {"model_id", "model"}))};
  // The record's own list comes first, then the blocks of the content. This order settles the
  // positional id of a call that has none of its own.
  for (const json::Value& call : record.first_of({"tool_calls", "toolCalls"}).items()) {
    add_tool_call(message.tool_calls, call);
  }
  for (const json::Value& block : content.items()) {
    if (block["type"] == "tool_use") add_tool_call(message.tool_calls, block);
  }
  return message;
}

ToolResultMessage tool_result_message(const json::Value& record) {
  const TextView call_id = first_string_field(record, {"tool_call_id", "tool_use_id", "toolCallId", "id"});
  // is_error stays unset when the record does not say, which the writer treats differently from
  // false.
  return {.text = grok_content_text(record["content"]),
          .facts = function_call_output_facts(record["content"], call_id.value_or("")),
          .is_error = record.first_of({"is_error", "isError"}).boolean()};
}

ChatMessage::Body message_body(const json::Value& record) {
  const std::string role = ascii_lower(record.first_of({"type", "role"}).string().value_or(""));
  if (role == "system") return SystemMessage{grok_content_text(record["content"])};
  if (role == "user") return user_message(record);
  if (role == "reasoning") return reasoning_message(record);
  if (role == "assistant") return assistant_message(record, record["content"]);
  // Absent content means no text and no tool_use blocks, so the calls come from the record's list
  // alone.
  if (role == "backend_tool_call") return assistant_message(record, json::Value::absent());
  if (role == "tool_result") return tool_result_message(record);
  return OtherMessage{};
}

}  // namespace

ChatMessage grok_chat_message(const json::Value& record) {
  return {.timestamp_ms = first_present(first_number(record, {"timestamp_ms", "timestampMs"}, grok_time_ms),
                                        first_number(record, {"timestamp", "ts", "created_at"}, grok_time_sec_or_ms)),
          .body = message_body(record)};
}

std::optional<std::string> catalog_prompt(const json::Value& record) {
  // Needs the exact type "user": the role is not consulted and the case must match, unlike in
  // message_body.
  if (record["type"] != "user" || record["synthetic_reason"].is_present()) return std::nullopt;
  const json::Value& content = record["content"];
  // Only an object with a string text is unwrapped; other content, arrays included, is converted
  // whole.
  const std::string text =
      json_string_text(content.is_object() && content["text"].is_string() ? content["text"] : content);
  return non_empty_owned_text(strip_user_query_tags(text));
}

}  // namespace zarvick::grok
