#include "providers/kit/pi_family/format.h"

#include <unordered_set>
#include <vector>

namespace zarvick::kit::pi_family {
namespace {

using Ids = std::unordered_set<std::string_view>;

Result<void> check_header(const Dialect& dialect, const json::Value& header) {
  const auto& label = dialect.fields.label;
  if (is_session_header(header)) return check_header_fields(dialect, header);
  return label.fail(fmt::format("UNSUPPORTED_SCHEMA: expected {} session version 3", label.name));
}

Result<void> check_message(const Dialect& dialect, const json::Value& message) {
  TRY(dialect.fields.required_text(message, "role"));
  if (dialect.other_roles_have_free_content && !conversation_role(message)) return {};
  const auto& content = message["content"];
  if (content.is_string() || content.is_array()) return {};
  return dialect.fields.label.invalid_record("message content");
}

Result<void> check_entry(const Dialect& dialect, const json::Value& entry, Ids& ids) {
  const auto& fields = dialect.fields;
  const auto type = TRY(fields.required_text(entry, "type"));
  if (type == "session") return fields.label.invalid_record("duplicate header");
  if (!ids.insert(TRY(fields.required_text(entry, "id"))).second) {
    return fields.label.invalid_record("duplicate entry id");
  }
  TRY(require_parent_id(fields.label, entry));
  TRY(fields.required_time(entry));
  return type == "message" ? check_message(dialect, entry["message"]) : Result<void>();
}

std::optional<std::string> first_prompt(Records records, const InheritedPart& inherited) {
  for (size_t index = 0; index < records.size(); ++index) {
    const auto& entry = records[index];
    if (inherited.contains(index) || entry["type"] != "message" || entry["message"]["role"] != "user") continue;
    if (const auto text = message_text(entry["message"]); !text.empty()) return owned(clip_first_prompt(text));
  }
  return std::nullopt;
}

}  // namespace

bool is_session_header(const json::Value& record) {
  return record["type"] == "session" && record["version"].integer() == 3;
}

Result<void> check_header_fields(const Dialect& dialect, const json::Value& header) {
  TRY(dialect.fields.required_text(header, "id"));
  TRY(dialect.fields.required_text(header, "cwd"));
  TRY(dialect.fields.required_time(header));
  return {};
}

Result<json::Array> parse_session_records(const Dialect& dialect, std::string_view bytes, size_t max_records) {
  Ids ids;
  return parse_journal(dialect.fields.label, bytes, max_records, [&](const json::Value& record, const Jsonl& so_far) {
    return so_far.records.empty() ? check_header(dialect, record) : check_entry(dialect, record, ids);
  });
}

std::optional<Role> conversation_role(const json::Value& message) {
  const auto& role = message["role"];
  if (role == "user") return Role::User;
  if (role == "assistant") return Role::Assistant;
  if (role == "toolResult") return Role::ToolResult;
  return std::nullopt;
}

Result<int64_t> message_time(const Fields& fields, const json::Value& entry) {
  const auto& own = entry["message"]["timestamp"];
  if (own.is_absent()) return fields.required_time(entry);
  if (const auto time = own.integer()) return *time;
  return fields.label.invalid_record("message timestamp must be integer milliseconds");
}

std::string message_text(const json::Value& message) {
  const auto& content = message["content"];
  if (const auto text = content.string()) return std::string(*text);
  std::vector<std::string_view> texts;
  for (const auto& block : content.items()) {
    if (const auto text = block["text"].string()) texts.push_back(*text);
  }
  return join(texts, "\n");
}

Result<SessionSummary> summarize(const Dialect& dialect, Records records, const InheritedPart& inherited) {
  const auto& header = records.front();
  SessionSummary summary{.cwd = owned(header["cwd"].string()),
                         .first_prompt = first_prompt(records, inherited),
                         .title = owned(dialect.title(records))};
  summary.activity = TRY(activity_since_header(dialect.fields, records));
  return summary;
}

}  // namespace zarvick::kit::pi_family
