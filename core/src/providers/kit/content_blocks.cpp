#include "providers/kit/content_blocks.h"

#include <algorithm>

#include "ingest/content_text.h"
#include "json/write.h"

namespace zarvick::kit {
namespace {

void add_text(SessionRows& rows, SessionEventRow event, EventKind kind, TextView text) {
  event.kind = kind;
  event.text = text;
  rows.add_event(event);
}

Result<void> add_call(SessionRows& rows, const BlockDialect& dialect, SessionEventRow event, const json::Value& block) {
  const auto id = std::string(TRY(dialect.fields.required_text(block, "id"))).append(dialect.call_id_suffix);
  const auto name = TRY(dialect.fields.required_text(block, "name"));
  const auto& arguments = block[dialect.arguments];
  rows.add_tool_call({.message_id = event.message_id,
                      .tool_use_id = id,
                      .ts_ms = event.ts_ms,
                      .name = name,
                      .target = arguments[dialect.target].string(),
                      .args_json = json::to_text(arguments)});
  const auto text = json::to_text(block);
  event.text = text;
  rows.add_tool_use(event, id);
  return {};
}

Result<void> add_result(SessionRows& rows, const BlockDialect& dialect, SessionEventRow event,
                        const json::Value& block) {
  const auto id = TRY(dialect.fields.required_text(block, "tool_use_id"));
  const auto text = dialect.result_text(block["content"]);
  event.text = text;
  rows.add_tool_result(event, dialect.result_facts(block, id));
  rows.settle_tool_call(id, block["is_error"].boolean());
  return {};
}

Result<void> add_block(SessionRows& rows, const BlockDialect& dialect, SessionEventRow event, size_t index,
                       const json::Value& block) {
  const auto uid = block_uid(event.message_id, index);
  event.event_uid = uid;
  const auto type = block["type"].string();
  if (dialect.control_kind_on_text_only && type != "text") event.control_kind.reset();
  if (type == dialect.tool_call) return add_call(rows, dialect, event, block);
  if (type == "tool_result" && dialect.result_facts) return add_result(rows, dialect, event, block);
  if (type == "text") {
    add_text(rows, event, EventKind::Text, block["text"].string());
  } else if (type == "thinking") {
    add_text(rows, event, EventKind::Thinking, block["thinking"].string());
  } else {
    add_unknown_block(rows, event, index, block);
  }
  return {};
}

}  // namespace

std::string content_text(const json::Value& content) {
  if (const auto text = content.string()) return std::string(*text);
  return join(collect_text_blocks(content), "\n");
}

bool content_has_tool_result(const json::Value& content) {
  return std::ranges::any_of(content.items(), [](const json::Value& block) { return block["type"] == "tool_result"; });
}

ToolResultFacts flagged_result_facts(const json::Value& payload, std::string_view tool_use_id,
                                     std::optional<bool> is_error, std::string_view error_signal) {
  auto facts = tool_output_truncation_facts(payload);
  facts.tool_use_id = tool_use_id;
  if (is_error) facts.result_status = *is_error ? ResultStatus::Errored : ResultStatus::Completed;
  if (is_error == true) facts.error_signal = error_signal;
  return facts;
}

Result<void> add_content_blocks(SessionRows& rows, const BlockDialect& dialect, const SessionEventRow& message,
                                const json::Value& content) {
  const auto blocks = content.items();
  if (blocks.empty()) return add_block(rows, dialect, message, 0, json::Object{{"text", content}, {"type", "text"}});
  for (size_t index = 0; index < blocks.size(); ++index) TRY(add_block(rows, dialect, message, index, blocks[index]));
  return {};
}

void add_unknown_block(SessionRows& rows, const SessionEventRow& message, size_t index, const json::Value& block) {
  rows.add_marker({.marker_uid = block_uid(message.message_id, index),
                   .ts_ms = message.ts_ms,
                   .message_id = message.message_id,
                   .parent_id = message.parent_id,
                   .kind = "unknown",
                   .subkind = block["type"].string()},
                  block);
}

std::string block_uid(std::string_view message_id, size_t index) { return fmt::format("{}:{}", message_id, index); }

}  // namespace zarvick::kit
