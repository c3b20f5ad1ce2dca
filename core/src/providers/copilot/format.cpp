#include "providers/copilot/format.h"

#include <unordered_set>

#include "base/text.h"
#include "json/parse.h"

namespace zarvick::copilot {
namespace {

using Ids = std::unordered_set<std::string_view>;

struct ModelField {
  std::string_view event_type;
  std::string_view key;
};

constexpr ModelField MODEL_FIELDS[] = {
    {"session.start", "selectedModel"},
    {"session.resume", "selectedModel"},
    {"assistant.message", "model"},
    {"session.model_change", "newModel"},
};

Result<void> check_header(const json::Value& event) {
  if (event["type"] != "session.start" || event["data"]["version"].integer() != 1) {
    return LABEL.fail("UNSUPPORTED_SCHEMA: expected a session.start header at journal version 1");
  }
  TRY(FIELDS.required_text(event["data"], "sessionId"));
  return {};
}

Result<void> check_assistant_message(const json::Value& data) {
  if (data["content"].has_value() && !data["content"].is_string()) {
    return LABEL.invalid_record("assistant.message content");
  }
  const auto& requests = data["toolRequests"];
  if (requests.has_value() && !requests.is_array()) return LABEL.invalid_record("toolRequests must be an array");
  for (const auto& request : requests.items()) {
    TRY(FIELDS.required_text(request, "toolCallId"));
    TRY(FIELDS.required_text(request, "name"));
  }
  return {};
}

Result<void> check_data(std::string_view type, const json::Value& data) {
  if (type == "user.message") {
    if (!data["content"].is_string()) return LABEL.invalid_record("user.message content");
  } else if (type == "assistant.message") {
    return check_assistant_message(data);
  } else if (type == "tool.execution_start") {
    TRY(FIELDS.required_text(data, "toolCallId"));
    TRY(FIELDS.required_text(data, "toolName"));
  } else if (type == "tool.execution_complete") {
    TRY(FIELDS.required_text(data, "toolCallId"));
    if (!data["success"].is_bool()) return LABEL.invalid_record("tool.execution_complete success");
  }
  return {};
}

Result<void> check_event(const json::Value& event, bool is_first, Ids& ids) {
  if (is_first) TRY(check_header(event));
  const auto type = TRY(FIELDS.required_text(event, "type"));
  if (!is_first && type == "session.start") return LABEL.invalid_record("duplicate session.start");
  if (!ids.insert(TRY(FIELDS.required_text(event, "id"))).second) return LABEL.invalid_record("duplicate event id");
  TRY(kit::require_parent_id(LABEL, event));
  if (!event["data"].is_object()) return LABEL.invalid_record("data must be an object");
  TRY(FIELDS.required_time(event));
  return check_data(type, event["data"]);
}

TextView model_named_by(const json::Value& event) {
  for (const auto& field : MODEL_FIELDS) {
    if (event["type"].string() == field.event_type) return non_empty(event["data"][field.key].string());
  }
  return std::nullopt;
}

std::optional<std::string> first_prompt(kit::Records events) {
  for (const auto& event : events) {
    if (const auto prompt = user_prompt(event)) return owned(kit::clip_first_prompt(*prompt));
  }
  return std::nullopt;
}

}  // namespace

Result<json::Array> parse_journal(std::string_view bytes, size_t max_records) {
  TRY(kit::require_terminated_line(LABEL, bytes));
  Ids ids;
  return kit::parse_journal(LABEL, bytes, max_records, [&](const json::Value& event, const kit::Jsonl& so_far) {
    return check_event(event, so_far.records.empty(), ids);
  });
}

TextView user_prompt(const json::Value& event) {
  if (event["type"] != "user.message" || event["data"]["source"].has_value()) return std::nullopt;
  return non_empty(event["data"]["content"].string());
}

Result<kit::SessionSummary> summarize(kit::Records events) {
  const auto& context = events.front()["data"]["context"];
  kit::SessionSummary summary{
      .cwd = owned(context["cwd"].string()),
      .git_branch = owned(context["branch"].string()),
      .first_prompt = first_prompt(events),
      .title = owned(kit::last_record_with(events, "type", "session.title_changed")["data"]["title"].string())};
  summary.activity = TRY(kit::activity_since_header(FIELDS, events));
  return summary;
}

std::vector<std::string> with_models_of(kit::Records events, std::vector<std::string> models) {
  std::unordered_set<std::string> known(models.begin(), models.end());
  for (const auto& event : events) {
    if (const auto model = model_named_by(event); model && known.emplace(*model).second) models.emplace_back(*model);
  }
  return models;
}

std::optional<int64_t> last_record_time(std::string_view bytes) {
  const auto lines = split_lines(complete_lines(bytes));
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (const auto time = FIELDS.required_time(json::parse_or_absent(*line))) return *time;
  }
  return std::nullopt;
}

}  // namespace zarvick::copilot
