/*
 * Turns the checked records of a Qoder transcript into rows, in file order. The session's summary
 * is begun first, because message rows take their directory from it. Each record then becomes
 * either a message or a marker, so records of unknown types are kept as well, and its time may
 * extend the session's activity.
 */
#include "base/number.h"
#include "providers/kit/message_records.h"
#include "providers/qoder/plugin.h"

namespace zarvick::qoder {
namespace {

ToolResultFacts result_facts(const json::Value& block, std::string_view tool_use_id) {
  return kit::flagged_result_facts(block["content"], tool_use_id, block["is_error"].boolean());
}

constexpr kit::BlockDialect BLOCKS{.fields = FIELDS, .result_facts = result_facts};

Result<void> add_message(const json::Value& record, int64_t time, kit::SessionRows& rows) {
  const auto& message = record["message"];
  const auto uuid = TRY(FIELDS.required_text(record, "uuid"));
  // Project and directory both come from the summary, so a message whose record names another
  // directory still belongs to the one the session opened in.
  const SessionEventRow event{.project = rows.summary.cwd,
                              .cwd = rows.summary.cwd,
                              .message_id = uuid,
                              .parent_id = record["parentUuid"].string(),
                              .ts_ms = time,
                              .role = record["type"] == "user" ? Role::User : Role::Assistant,
                              .model = message["model"].string(),
                              .provider = message["provider"].string(),
                              .stop_reason = message["stopReason"].string(),
                              .raw_kind = message["role"].string()};
  return kit::add_message_record(rows, BLOCKS, event, record);
}

Result<void> add_record_marker(const json::Value& record, size_t position, std::optional<int64_t> time,
                               kit::SessionRows& rows) {
  const auto type = TRY(FIELDS.required_text(record, "type"));
  // The position keeps records of the same type apart: a "custom-title" record in third place gets
  // "2:custom-title".
  rows.add_marker({.marker_uid = fmt::format("{}:{}", position, type),
                   .ts_ms = time,
                   .message_id = record["uuid"].string(),
                   .parent_id = record["parentUuid"].string(),
                   .kind = type,
                   .text = first_present(record["summary"].string(), record["customTitle"].string())},
                  record);
  return {};
}

}  // namespace

Result<void> Plugin::normalize_records(kit::Records records, kit::SessionRows& rows) const {
  auto& summary = rows.summary;
  // Has to happen before the loop, since `add_message` copies this value into every event.
  summary.cwd = owned(records.front()["cwd"].string());
  summary.activity.first = TRY(record_time(records.front()));
  summary.first_prompt = kit::first_prompt_of_messages(records);
  summary.title = custom_title(records);

  for (size_t position = 0; position < records.size(); ++position) {
    const auto& record = records[position];
    const auto time = TRY(record_time(record));
    // Markers count as activity too, so a session may end later than its last message.
    summary.activity.last = max_present(summary.activity.last, time);
    // Testing the time here is what permits `*time`; a record without one takes the marker branch,
    // which accepts an absent time.
    TRY(is_message(record) && time ? add_message(record, *time, rows)
                                   : add_record_marker(record, position, time, rows));
  }
  return {};
}

}  // namespace zarvick::qoder
