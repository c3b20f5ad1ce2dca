#include "providers/kit/message_records.h"

namespace zarvick::kit {
namespace {

/// What the user typed in this record; empty for any other, and for one that returns a tool's result.
std::string prompt_text(const json::Value& record) {
  const auto& content = record["message"]["content"];
  return record["type"] == "user" && !content_has_tool_result(content) ? content_text(content) : "";
}

}  // namespace

std::optional<std::string> first_prompt_of_messages(Records records) {
  for (const auto& record : records) {
    if (const auto text = prompt_text(record); !text.empty()) return owned(clip_first_prompt(text));
  }
  return std::nullopt;
}

Result<void> add_message_record(SessionRows& rows, const BlockDialect& dialect, const SessionEventRow& message,
                                const json::Value& record) {
  const auto& content = record["message"]["content"];
  TRY(add_content_blocks(rows, dialect, message, content));
  if (message.role == Role::User) {
    if (const auto text = prompt_text(record); !text.empty()) rows.add_prompt(text, message.ts_ms, message.project);
  } else if (auto answer = content_text(content); !is_blank(answer)) {
    rows.summary.last_assistant_text = std::move(answer);
  }
  return {};
}

}  // namespace zarvick::kit
