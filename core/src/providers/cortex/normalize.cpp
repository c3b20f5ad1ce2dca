#include "json/write.h"
#include "providers/cortex/plugin.h"
#include "providers/kit/message_records.h"

namespace zarvick::cortex {
namespace {

constexpr std::pair<std::string_view, ResultStatus> TOOL_STATUSES[] = {
    {"error", ResultStatus::Errored},       {"failed", ResultStatus::Errored},  {"success", ResultStatus::Completed},
    {"completed", ResultStatus::Completed}, {"running", ResultStatus::Running}, {"canceled", ResultStatus::Cancelled},
    {"cancelled", ResultStatus::Cancelled},
};

ResultStatus result_status(TextView native_status) {
  for (const auto& [name, status] : TOOL_STATUSES) {
    if (name == native_status) return status;
  }
  return ResultStatus::Unknown;
}

ToolResultFacts tool_status(const json::Value& block, std::string_view tool_use_id) {
  auto facts = kit::flagged_result_facts(block["content"], tool_use_id, block["is_error"].boolean(), "native_status");
  facts.result_status = result_status(block["native_status"].string());
  return facts;
}

/// Only a result's text blocks count.
std::string result_text(const json::Value& content) { return content.is_array() ? kit::content_text(content) : ""; }

constexpr kit::BlockDialect BLOCKS{.fields = FIELDS, .result_facts = tool_status, .result_text = result_text};

/// Says that the message's time is not Cortex's own.
void add_inferred_time(const SessionEventRow& message, const json::Value& origin, kit::SessionRows& rows) {
  const auto payload = json::to_text(json::Object{{"effective_timestamp_ms", message.ts_ms},
                                                  {"inferred_from", origin},
                                                  {"native_message_id", message.message_id},
                                                  {"native_timestamp", nullptr}});
  rows.add_marker({.marker_uid = fmt::format("{}:timestamp_inferred", message.message_id),
                   .ts_ms = message.ts_ms,
                   .message_id = message.message_id,
                   .kind = "timestamp_inferred",
                   .payload_json = payload});
}

Result<void> add_message(const json::Value& record, std::string_view uuid, int64_t time, kit::SessionRows& rows) {
  const auto& message = record["message"];
  const SessionEventRow event{.project = rows.summary.cwd,
                              .cwd = rows.summary.cwd,
                              .message_id = uuid,
                              .ts_ms = time,
                              .role = record["type"] == "user" ? Role::User : Role::Assistant,
                              .model = message["model"].string()};
  if (const auto& origin = record["timestamp_origin"]; origin != "native") add_inferred_time(event, origin, rows);
  return kit::add_message_record(rows, BLOCKS, event, record);
}

Result<void> add_record(const json::Value& record, kit::SessionRows& rows) {
  const auto uuid = TRY(FIELDS.required_text(record, "uuid"));
  const auto time = TRY(record_timestamp(record));
  if (record["type"] != "control") return add_message(record, uuid, time, rows);
  rows.add_marker({.marker_uid = uuid, .ts_ms = time, .message_id = uuid, .kind = "control"}, record);
  return {};
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& rows) const {
  const auto& metadata = payload["metadata"];
  const auto records = payload["entries"].items();
  rows.summary = TRY(summarize(metadata, records));
  if (records.empty()) rows.summary.activity.include(TRY(created_at(metadata)));
  for (const auto& record : records) TRY(add_record(record, rows));
  return {};
}

}  // namespace zarvick::cortex
