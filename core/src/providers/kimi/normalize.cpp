#include "providers/kimi/branches.h"
#include "providers/kimi/plugin.h"
#include "providers/kit/content_blocks.h"

namespace zarvick::kimi {
namespace {

Role role_of(const json::Value& message) {
  if (message["role"] == "tool") return Role::ToolResult;
  return message["role"] == "user" ? Role::User : Role::Assistant;
}

void add_text(kit::SessionRows& rows, SessionEventRow event, std::string_view base_uid, const json::Value& message) {
  const auto uid = fmt::format("{}:text", base_uid);
  const auto text = kit::content_text(message["content"]);
  event.event_uid = uid;
  event.text = text;
  if (event.role == Role::ToolResult) {
    auto facts = tool_output_truncation_facts(message["content"]);
    facts.tool_use_id = owned(message["toolCallId"].string());
    rows.add_tool_result(event, facts);
  } else if (!text.empty()) {
    rows.add_event(event);
    if (event.role == Role::Assistant) rows.summary.last_assistant_text = text;
  }
}

Result<void> add_tool_call(kit::SessionRows& rows, SessionEventRow event, std::string_view uid,
                           const json::Value& call) {
  const auto id = TRY(FIELDS.required_text(call, "id"));
  const auto name = TRY(FIELDS.required_text(call, "name"));
  const auto arguments = call["arguments"].string();
  if (!arguments) return LABEL.invalid_record("tool arguments");
  rows.add_tool_call(
      {.message_id = event.message_id, .tool_use_id = id, .ts_ms = event.ts_ms, .name = name, .args_json = *arguments});
  event.event_uid = uid;
  event.text = arguments;
  rows.add_tool_use(event, id);
  return {};
}

/// `ordinal` is the message's place among the visible ones.
Result<void> add_message(kit::SessionRows& rows, const json::Value& record, int64_t time, size_t ordinal) {
  if (is_injected(record)) return {};
  const auto& message = record["message"]["message"];
  const auto& meta = record["message"]["meta"];
  const auto uid = fmt::format("message:{}", ordinal);
  SessionEventRow event{
      .project = rows.summary.cwd,
      .cwd = rows.summary.cwd,
      .message_id = first_present(meta["userMessageId"].string(), meta["messageId"].string()).value_or(uid),
      .ts_ms = time,
      .role = role_of(message),
      .raw_kind = MESSAGE_APPENDED};

  add_text(rows, event, uid, message);
  size_t position = 0;
  for (const auto& call : message["toolCalls"].items()) {
    TRY(add_tool_call(rows, event, fmt::format("{}:tool:{}", uid, position++), call));
  }
  if (const auto prompt = user_prompt_text(record); !prompt.empty()) rows.add_prompt(prompt, time, event.project);
  return {};
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& rows) const {
  const auto records = payload["rows"].items();
  const auto& parents = payload["parents"];
  auto inherited = inherited_records(records, parents["forked_from"].string());
  const auto visible = TRY(resolve_branches(records));
  rows.summary = {.cwd = owned(payload["state"]["cwd"].string()),
                  .first_prompt = first_visible_prompt(records, own_part(visible, inherited)),
                  .title = owned(payload["state"]["title"].string())};

  size_t messages = 0;
  for (size_t index = 0; index < records.size(); ++index) {
    const auto& record = records[index];
    const auto time = TRY(record_time(record));
    const auto type = TRY(FIELDS.required_text(record, "type"));
    rows.summary.activity.include(time);
    if (inherited.contains(index)) {
      messages += visible[index] ? 1 : 0;
      continue;
    }
    rows.add_marker({.marker_uid = fmt::format("wire:{}", index), .ts_ms = time, .kind = type}, record);
    if (visible[index]) TRY(add_message(rows, record, time, messages++));
  }
  rows.inherit(std::move(inherited), FORK_REFERENCE);
  return {};
}

}  // namespace zarvick::kimi
