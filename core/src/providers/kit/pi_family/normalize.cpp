#include "providers/kit/pi_family/normalize.h"

#include "json/write.h"
#include "providers/kit/content_blocks.h"
#include "providers/kit/pi_family/lineage.h"

namespace zarvick::kit::pi_family {
namespace {

Result<void> add_entry_marker(const Dialect& dialect, const json::Value& record, std::string_view uid,
                              SessionRows& rows) {
  const auto kind = TRY(dialect.fields.required_text(record, "type"));
  const auto time = TRY(dialect.fields.required_time(record));
  rows.add_marker({.marker_uid = uid,
                   .ts_ms = time,
                   .message_id = uid,
                   .parent_id = record["parentId"].string(),
                   .kind = kind,
                   .text = record["summary"].string()},
                  record);
  return {};
}

Result<void> add_tool_result(const Dialect& dialect, SessionEventRow event, const json::Value& message,
                             SessionRows& rows) {
  const auto call_id = TRY(dialect.fields.required_text(message, "toolCallId"));
  const auto is_error = message["isError"].boolean();
  if (!is_error) return dialect.fields.label.invalid_record("tool isError");

  const auto& content = message["content"];
  for (size_t index = 0; dialect.marks_result_attachments && index < content.items().size(); ++index) {
    if (content.at(index)["type"] != "text") add_unknown_block(rows, event, index, content.at(index));
  }
  const auto uid = block_uid(event.message_id, 0);
  const auto text = message_text(message);
  event.event_uid = uid;
  event.text = text;
  rows.add_tool_result(event, flagged_result_facts(content, call_id, is_error));
  rows.settle_tool_call(call_id, is_error);
  return {};
}

Result<void> add_message(const Dialect& dialect, const json::Value& entry, std::string_view id, Role role,
                         SessionRows& rows) {
  const auto& message = entry["message"];
  const auto time = TRY(message_time(dialect.fields, entry));
  std::optional<std::string> usage;
  if (role == Role::Assistant && message["usage"].is_present()) usage = json::to_text(message["usage"]);
  SessionEventRow event{.project = rows.summary.cwd,
                        .cwd = rows.summary.cwd,
                        .message_id = id,
                        .parent_id = entry["parentId"].string(),
                        .ts_ms = time,
                        .role = role,
                        .model = message["model"].string(),
                        .token_json = usage,
                        .provider = message["provider"].string(),
                        .stop_reason = message["stopReason"].string(),
                        .raw_kind = "message"};
  if (role == Role::ToolResult) return add_tool_result(dialect, event, message, rows);

  const BlockDialect blocks{dialect.fields, "toolCall", "arguments", "path"};
  TRY(add_content_blocks(rows, blocks, event, message["content"]));
  auto text = message_text(message);
  if (role == Role::User && !text.empty()) rows.add_prompt(text, time, event.project);
  if (role == Role::Assistant && !is_blank(text)) rows.summary.last_assistant_text = std::move(text);
  return {};
}

}  // namespace

Result<void> normalize_session(const Dialect& dialect, Records records, SessionRows& rows) {
  auto inherited = inherited_entries(dialect.fields, records, rows.path());
  rows.summary = TRY(summarize(dialect, records, inherited));
  TRY(add_entry_marker(dialect, records.front(), "header", rows));
  for (size_t index = 1; index < records.size(); ++index) {
    if (inherited.contains(index)) continue;
    const auto& entry = records[index];
    const auto id = TRY(dialect.fields.required_text(entry, "id"));
    const auto role = entry["type"] == "message" ? conversation_role(entry["message"]) : std::nullopt;
    TRY(role ? add_message(dialect, entry, id, *role, rows) : add_entry_marker(dialect, entry, id, rows));
  }
  rows.inherit(std::move(inherited), PARENT_REFERENCE);
  return {};
}

}  // namespace zarvick::kit::pi_family
