/*
 * Turns a captured Qwen Code payload into session rows and a summary. normalize first keeps a
 * marker of each raw record, then walks the merged messages, and add_message hands each one that
 * has a role to the writer for that role. Messages that a fork inherited give no rows of their
 * own, yet they still count for the summary's activity, directory and branch. The writers share
 * the summary in rows, so the order of the messages decides which prompt is first and which answer
 * is last.
 */
#include <unordered_map>

#include "json/write.h"
#include "providers/kit/content_blocks.h"
#include "providers/qwen_code/conversation.h"
#include "providers/qwen_code/plugin.h"

namespace zarvick::qwen_code {
namespace {

/// Every record is kept as a marker, those of abandoned branches too.
Result<void> add_record_markers(std::span<const json::Value> records, kit::SessionRows& rows) {
  // Several records may share a uuid, so each gets a running number to keep the marker ids apart.
  // A missing key starts at zero: two records with uuid "a" become raw:a:0 and raw:a:1.
  std::unordered_map<std::string_view, size_t> fragments;
  for (const auto& record : records) {
    const auto uuid = TRY(FIELDS.required_text(record, "uuid"));
    const auto type = TRY(FIELDS.required_text(record, "type"));
    const auto time_ms = TRY(FIELDS.required_time(record));
    rows.add_marker({.marker_uid = fmt::format("raw:{}:{}", uuid, fragments[uuid]++),
                     .ts_ms = time_ms,
                     .kind = record["subtype"].string().value_or(type)},
                    record);
  }
  return {};
}

/// Answers whether the part gave an event.
bool add_assistant_part(SessionEventRow event, const json::Value& part, kit::SessionRows& rows) {
  // Spoken text wins: a part that has it returns here, and a functionCall in the same part is not
  // looked at.
  event.text = spoken_text(part);
  if (event.text) {
    rows.add_event(event);
    return true;
  }
  const auto& call = part["functionCall"];
  const auto id = non_empty(call["id"].string());
  const auto name = non_empty(call["name"].string());
  // A call needs both an id and a name. Without them nothing is written, and false tells
  // add_answer that the part gave no event.
  if (!id || !name) return false;
  rows.add_tool_call({.message_id = event.message_id,
                      .tool_use_id = *id,
                      .ts_ms = event.ts_ms,
                      .name = *name,
                      .args_json = json::to_text(call["args"])});
  // The event's text is the whole call with its id and name, while the tool call row above keeps
  // only the arguments.
  const auto text = json::to_text(call);
  event.text = text;
  rows.add_tool_use(event, *id);
  return true;
}

void add_answer(SessionEventRow event, const Message& message, kit::SessionRows& rows) {
  const auto usage = json::to_text(*message.usage);
  // Set before the loop, so each event of the message carries the same usage. The source's
  // accounting is PerMessage.
  if (message.usage->is_present()) event.token_json = usage;
  bool has_events = false;
  for (size_t index = 0; index < message.parts.size(); ++index) {
    // The uid follows the part's place in the message, not the number of events. If part 0 gives
    // nothing and part 1 has text, the event is block 1 and block 0 stays unused.
    const auto uid = kit::block_uid(event.message_id, index);
    event.event_uid = uid;
    // The event goes in as a copy, so the text of one part cannot stay behind for the next. Unlike
    // ||, |= still evaluates the call once has_events is true, so later parts are written too.
    has_events |= add_assistant_part(event, *message.parts[index], rows);
  }
  // No part has taken a uid at this point, so block 0 cannot clash with another event of the
  // message.
  if (!has_events && event.token_json) {
    // A message of nothing but thoughts still carries its usage.
    const auto uid = kit::block_uid(event.message_id, 0);
    event.event_uid = uid;
    rows.add_event(event);
  }
  // A later message with text replaces this, while one of nothing but tool calls leaves the
  // earlier answer in place.
  if (auto text = message.text(); !text.empty()) rows.summary.last_assistant_text = std::move(text);
}

void add_tool_results(SessionEventRow event, const Message& message, kit::SessionRows& rows) {
  const auto& status = (*message.tool_call_result)["status"];
  // With another status, or none, the result is still written, but its result_status is left as it
  // was and the call is not settled.
  const bool is_settled = status == "error" || status == "success";
  for (size_t index = 0; index < message.parts.size(); ++index) {
    const auto& answer = (*message.parts[index])["functionResponse"];
    const auto id = non_empty(answer["id"].string());
    // An answer without an id cannot be tied to a call. Skipping it does not renumber the parts
    // after it, since the uid uses the index.
    if (!id) continue;
    auto facts = tool_output_truncation_facts(answer["response"]);
    facts.tool_use_id = *id;
    if (is_settled) facts.result_status = status == "error" ? ResultStatus::Errored : ResultStatus::Completed;
    const auto uid = kit::block_uid(event.message_id, index);
    const auto text = json::to_text(answer["response"]);
    event.event_uid = uid;
    event.text = text;
    rows.add_tool_result(event, facts);
    if (is_settled) rows.settle_tool_call(*id, status == "error");
  }
}

void add_prompt(SessionEventRow event, const Message& message, kit::SessionRows& rows) {
  const auto text = message.text();
  // A message without text leaves no event, no prompt and no first_prompt.
  if (text.empty()) return;
  // The whole message becomes one event, so block 0 is enough here, whereas an answer gets a block
  // for each part.
  const auto uid = kit::block_uid(event.message_id, 0);
  event.event_uid = uid;
  event.text = text;
  rows.add_event(event);
  rows.add_prompt(text, event.ts_ms, event.project);
  if (!rows.summary.first_prompt) rows.summary.first_prompt = text;
}

void add_message(const Message& message, Role role, kit::SessionRows& rows) {
  const auto& record = *message.record;
  // The record's cwd serves as the project too. message_id falls back to an empty string if there
  // is no uuid.
  const SessionEventRow event{.project = record["cwd"].string(),
                              .cwd = record["cwd"].string(),
                              .git_branch = record["gitBranch"].string(),
                              .message_id = record["uuid"].string().value_or(""),
                              .parent_id = record["parentUuid"].string(),
                              .ts_ms = message.time_ms,
                              .role = role,
                              .model = message.model->string(),
                              .raw_kind = record["type"].string()};
  switch (role) {
    case Role::User:
      return add_prompt(event, message, rows);
    case Role::Assistant:
      return add_answer(event, message, rows);
    case Role::ToolResult:
      return add_tool_results(event, message, rows);
  }
}

/// A fork's copies name the record of the parent's that they copy.
kit::InheritedPart inherited_part(const json::Value& payload, std::span<const json::Value> records) {
  kit::InheritedPart part;
  const auto forked_from = payload["forked_from"].string();
  for (size_t position = 0; position < records.size(); ++position) {
    const auto& record = records[position];
    const auto& origin = record["forkedFrom"];
    // The test of forked_from is needed: without it, a session that is no fork would compare two
    // absent ids, find them equal and take its own records for copies.
    const bool is_copy = forked_from && origin["sessionId"].string() == forked_from;
    const auto time = FIELDS.required_time(record);
    // A record whose forkedFrom names some other session is noted with no parent and with false
    // for the third argument, so it passes neither as a copy from this parent nor as a record
    // without an origin. An unreadable time is noted as absent and does not end the walk.
    part.note(position, is_copy ? payload["parent"].string() : std::nullopt, !origin.is_present(),
              record["uuid"].string(), time ? std::optional(*time) : std::nullopt);
  }
  return part;
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& rows) const {
  const auto records = payload["rows"].items();
  // Markers come from the raw records, before merging, so a message in three fragments gives three
  // markers.
  TRY(add_record_markers(records, rows));
  auto& summary = rows.summary;
  const auto inherited = inherited_part(payload, records);
  // Directory and branch are assigned anew for each message, so the last one decides, inherited or
  // not.
  for (const auto& message : TRY(merge_fragments(records))) {
    summary.activity.include(message.time_ms);
    summary.cwd = owned((*message.record)["cwd"].string());
    summary.git_branch = owned((*message.record)["gitBranch"].string());
    const auto role = message.role();
    // message.record points into records, so the subtraction gives the same position under which
    // inherited_part noted the record. It holds only while merge_fragments keeps pointing at this
    // span and not at copies.
    if (role && !inherited.contains(static_cast<size_t>(message.record - records.data()))) {
      add_message(message, *role, rows);
    }
  }
  rows.inherit(inherited, "forkedFrom");
  const auto& renaming = kit::last_record_with(records, "subtype", "custom_title");
  // Assigned whether or not a rename was found, so a missing or empty customTitle leaves the
  // session without a title.
  summary.title = owned(non_empty(renaming["systemPayload"]["customTitle"].string()));
  return {};
}

}  // namespace zarvick::qwen_code
