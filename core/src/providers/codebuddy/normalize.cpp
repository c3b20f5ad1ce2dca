/*
 * Turns a captured payload into session rows. Every record becomes a marker, whatever its branch,
 * while only records on the active branch that were not copied from a parent become events, tool
 * calls and prompts. The mapper keeps state from one record to the next, such as how often an id
 * came and whose usage was counted, so records must be added in file order. What a fork inherited
 * is worked out before the mapping and handed to the rows at the end.
 */
#include <unordered_map>
#include <unordered_set>

#include "json/parse.h"
#include "json/write.h"
#include "providers/codebuddy/messages.h"
#include "providers/codebuddy/plugin.h"
#include "providers/codebuddy/title.h"

namespace zarvick::codebuddy {
namespace {

Result<std::string_view> result_text(const json::Value& record) {
  // The tool's own result is preferred, and `output` is read only when that has no text.
  if (const auto text = record["providerData"]["toolResult"]["content"].string()) return *text;
  const auto output = record["output"]["text"].string();
  if (!output) return LABEL.fail("UNSUPPORTED_RESULT: no native text result");
  // Such output stands for a result that was saved elsewhere, so storing it would pass the
  // placeholder off as the tool's text.
  if (output->starts_with("<persisted-output>")) return LABEL.fail("UNSUPPORTED_RESULT: sidecar-only output");
  return *output;
}

/// The field that says that the call failed, if one does.
TextView error_signal(const json::Value& record) {
  const auto& result = record["providerData"]["toolResult"];
  // The explicit error flag is tested first, so it is the one named when both signs are there.
  if (result["rawResponse"]["is_error"].is_true()) return "tool_result.is_error";
  if (is_truthy(result["error"])) return "tool_status";
  return std::nullopt;
}

/// Turns the records of the active lane, in order, into events, tool calls and prompts. They must outlive it.
class LaneMapper {
 public:
  explicit LaneMapper(kit::SessionRows& rows) : rows_(rows) {}

  Result<void> add(const json::Value& record) {
    // Stands before the early returns, so even reasoning or a hidden message can give the session
    // its working directory. The first one found stays.
    if (!rows_.summary.cwd) rows_.summary.cwd = owned(record["cwd"].string());
    if (record["type"] == "reasoning") return {};
    const auto id = TRY(FIELDS.required_text(record, "id"));
    // The count keeps records that share an id apart: a reply m1 becomes "m1:0" and its call
    // "m1:1". It is raised before the test for visibility, so a hidden message uses up a number
    // too.
    const auto uid = fmt::format("{}:{}", id, occurrences_[id]++);
    if (record["type"] == "message") {
      TRY(FIELDS.required_text(record, "role"));
      if (!is_visible_message(record)) return {};
    }

    const auto& data = record["providerData"];
    const auto provider_message_id = non_blank(data["messageId"].string());
    // Hidden messages have returned by now and claim no usage. Records of one reply are joined by
    // the provider's message id, or by their own id where that is missing or blank.
    const auto usage = claim_usage(data["rawUsage"], provider_message_id.value_or(id));
    // The role starts as assistant, which holds for calls and results too; `add_message` changes
    // it for a user.
    const SessionEventRow event{.project = record["cwd"].string(),
                                .cwd = record["cwd"].string(),
                                .message_id = id,
                                .parent_id = record["parentId"].string(),
                                .ts_ms = record["timestamp"].integer().value_or(0),
                                .role = Role::Assistant,
                                .model = data["model"].string(),
                                .token_json = usage,
                                .event_uid = uid,
                                .provider_message_id = provider_message_id,
                                .raw_kind = record["type"].string()};
    if (record["type"] == "function_call") return add_call(record, event);
    if (record["type"] == "function_call_result") return add_result(record, event);
    add_message(record, event);
    return {};
  }

 private:
  /// The records of one reply may each repeat its usage, which counts once.
  std::optional<std::string> claim_usage(const json::Value& usage, std::string_view reply) {
    // If a reply and its two calls all carry the same usage, only the first of the three events
    // gets it. A record without usage does not claim the reply, so a later one still can.
    if (!usage.has_value() || !replies_with_usage_.insert(reply).second) return std::nullopt;
    return json::to_text(usage);
  }

  void add_message(const json::Value& record, SessionEventRow event) {
    const auto text = content_text(record);
    if (record["role"] == "user") event.role = Role::User;
    // Points into the local `text`, which lives until the event and the prompt have been added.
    event.text = non_empty(text);
    rows_.add_event(event);
    if (event.role == Role::Assistant) {
      // Overwritten by each reply, so the last visible one remains, even if its text is empty.
      rows_.summary.last_assistant_text = text;
      return;
    }
    // Only the first visible user message can set this. If it has no text, the first prompt stays
    // unset and later messages do not fill it.
    if (!std::exchange(user_has_spoken_, true)) rows_.summary.first_prompt = owned(event.text);
    if (event.text) rows_.add_prompt(text, event.ts_ms, event.project);
  }

  Result<void> add_call(const json::Value& record, SessionEventRow event) {
    const auto call_id = TRY(FIELDS.required_text(record, "callId"));
    const auto name = TRY(FIELDS.required_text(record, "name"));
    const auto arguments = TRY(FIELDS.required_text(record, "arguments"));
    // Arguments must be valid JSON, or the whole normalizing fails. The parsed form serves only to
    // find the target; the original text is what gets stored.
    const auto parsed = TRY(with_context(json::parse(arguments), "CODEBUDDY_INVALID_RECORD: invalid tool arguments"));
    rows_.add_tool_call({.message_id = event.message_id,
                         .tool_use_id = call_id,
                         .ts_ms = event.ts_ms,
                         .name = name,
                         .target = parsed["file_path"].string(),
                         .args_json = arguments});
    event.text = arguments;
    rows_.add_tool_use(event, call_id);
    return {};
  }

  Result<void> add_result(const json::Value& record, SessionEventRow event) {
    const auto call_id = TRY(FIELDS.required_text(record, "callId"));
    event.text = TRY(result_text(record));
    auto facts = tool_output_text_facts(*event.text);
    facts.tool_use_id = call_id;
    facts.error_signal = owned(error_signal(record));
    const bool failed = facts.error_signal.has_value();
    // A result that neither failed nor is marked completed leaves the status unset and the call
    // unsettled, but its event is still added. A sign of failure outweighs a status of completed.
    if (failed || record["status"] == "completed") {
      facts.result_status = failed ? ResultStatus::Errored : ResultStatus::Completed;
      rows_.settle_tool_call(call_id, failed);
    }
    rows_.add_tool_result(event, facts);
    return {};
  }

  kit::SessionRows& rows_;
  std::unordered_map<std::string_view, size_t> occurrences_;
  std::unordered_set<std::string_view> replies_with_usage_;
  bool user_has_spoken_ = false;
};

Result<void> add_record_markers(Records records, kit::SessionRows& rows) {
  for (size_t position = 0; position < records.size(); ++position) {
    const auto& record = records[position];
    const auto type = TRY(FIELDS.required_text(record, "type"));
    // The position makes the uid, since control records may have no id and conversation records
    // may share one. A record keeps its uid as long as new ones are only appended.
    rows.add_marker({.marker_uid = fmt::format("record:{}", position),
                     .ts_ms = record["timestamp"].integer(),
                     .message_id = record["id"].string(),
                     .parent_id = record["parentId"].string(),
                     .kind = type},
                    record);
  }
  return {};
}

}  // namespace

/// A fork's copies keep the parent's session id, which its meta names.
kit::InheritedPart inherited_part(const json::Value& payload) {
  kit::InheritedPart part;
  const auto forked_from = payload["forked_from"].string();
  const auto parent = payload["parent"].string();
  const auto records = payload["rows"].items();
  for (size_t position = 0; position < records.size(); ++position) {
    const auto& owner = records[position]["sessionId"];
    // The test of `forked_from` is needed: without it, a missing origin would equal a missing
    // `sessionId`, and records without an owner would pass for copies.
    const bool is_copy = forked_from && owner.string() == forked_from;
    // The owner flag is set only for a record that names a session other than the origin; one
    // without a `sessionId` is noted as neither a copy nor the fork's own.
    part.note(position, is_copy ? parent : std::nullopt, owner.is_present() && !is_copy,
              records[position]["id"].string(), records[position]["timestamp"].integer());
  }
  return part;
}

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& rows) const {
  const auto& records = payload["rows"];
  // Taken from all records, so abandoned branches and inherited copies count toward the session's
  // times as well.
  rows.summary.activity = activity_of(records.items());
  rows.summary.title = session_title(records.items());
  TRY(add_record_markers(records.items(), rows));
  const auto inherited = inherited_part(payload);
  LaneMapper lane(rows);
  for (const auto& item : payload["active"].items()) {
    // Written by the capture as an index into the same `rows` array, so it is used without a check
    // for its type.
    const auto position = *item.unsigned_integer();
    // Copies are skipped here so that the parent's events, calls and prompts are not counted again
    // for the fork.
    if (!inherited.contains(position)) TRY(lane.add(records.at(position)));
  }
  rows.inherit(inherited, "forkedFrom");
  return {};
}

}  // namespace zarvick::codebuddy
