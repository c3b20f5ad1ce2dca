/*
 * Turns one parsed JSON record of a log into a typed RecordKind, or into nothing when the record
 * is of no known type or lacks what its type needs. muse_record_kind chooses by payload type and
 * passes the events of a run on through the RUN_EVENTS table to one reader each. The readers index
 * into the JSON without checking each level, so they rely on a missing member reading as an absent
 * value. No state is kept between records, so the results depend on the record alone.
 */
#include "providers/muse/format.h"

#include "json/write.h"
#include "providers/kit/tool_targets.h"

namespace zarvick::muse {
namespace {

using Kind = std::optional<RecordKind>;

// Blank text becomes absent, and what remains is copied, so that a RecordKind holds no view into
// the JSON it came from.
Text text_of(const json::Value& value) { return owned(non_blank(value.string())); }

ResponseIds response_ids(const json::Value& event) {
  return {text_of(event["message_id"]), text_of(event["response_id"])};
}

Kind run_started(const json::Value& event) {
  Text prompt = text_of(event["prompt"]);
  return prompt ? Kind(RunStarted{std::move(*prompt)}) : std::nullopt;
}

// Succeeds even without text, unlike assistant_message, so that a record with only an encrypted
// trace is still kept. An empty encrypted_content counts as none.
Kind reasoning(const json::Value& event) {
  const json::Value& encrypted = event["encrypted_content"];
  return ReasoningCommitted{.message_id = text_of(event["message_id"]),
                            .text = text_of(event["text"]),
                            .has_encrypted_content = encrypted.has_value() && encrypted != ""};
}

Kind assistant_message(const json::Value& event) {
  Text text = text_of(event["text"]);
  return text ? Kind(AssistantMessageCommitted{response_ids(event), std::move(*text)}) : std::nullopt;
}

// Drops unusable calls one by one: of three calls where one has no name, two remain. The whole
// record is dropped only when no call is left.
Kind tool_calls(const json::Value& event) {
  AssistantToolCallsCommitted batch{.ids = response_ids(event)};
  for (const json::Value& call : event["tool_calls"].items()) {
    // A blank call_id falls back to id. The value chosen must equal the id that results and
    // outcomes carry, since ToolOutcomes joins them on it.
    const Text id = first_present(text_of(call["call_id"]), text_of(call["id"]));
    const Text name = text_of(call["name"]);
    if (id && name) batch.calls.push_back({*id, *name, kit::decoded_arguments(call["args"])});
  }
  return batch.calls.empty() ? std::nullopt : Kind(std::move(batch));
}

Kind tool_results(const json::Value& event) {
  ToolResultBatchCommitted batch;
  for (const json::Value& result : event["results"].items()) {
    // The text skips text_of on purpose: blank output is still output, and a result without text
    // still shows that the call was answered.
    if (const Text id = text_of(result["tool_call_id"])) batch.results.push_back({*id, owned(result["text"].string())});
  }
  return batch.results.empty() ? std::nullopt : Kind(std::move(batch));
}

// Only an object counts as usage, so a null or a number leaves usage_json absent.
// pair_muse_model_steps tests that presence to decide which step has usage.
Kind model_completed(const json::Value& event) {
  const json::Value& usage = event["usage"];
  return ModelCompleted{.model = text_of(event["model"]),
                        .usage_json = usage.is_object() ? Text(json::to_text(usage)) : std::nullopt,
                        .finish_reason = text_of(event["finish_reason"])};
}

// Kept even when both texts are absent, because the record itself closes its run in
// pair_muse_model_steps.
Kind run_terminal(const json::Value& event) {
  return RunTerminal{text_of(event["terminal"]), text_of(event["reason"])};
}

Kind task_linked(const json::Value& event) {
  const json::Value& display = event["display"];
  return ChildLinked{.path = text_of(display["path"]),
                     .role = text_of(display["role"]),
                     .label = text_of(display["label"]),
                     .model = display["model"] == "same-as-main" ? std::nullopt : text_of(display["model"]),
                     .task_id = text_of(event["task_id"])};
}

Kind reminder_linked(const json::Value& event) {
  return ChildLinked{.path = text_of(event["child_session_log_path"]),
                     .role = Text(REMINDER_ROLE),
                     .label = text_of(event["reminder_agent_id"]),
                     .task_id = text_of(event["task_id"])};
}

// Names are matched exactly, and a kind that is not listed is passed over. A new entry needs a
// reader that returns one of RecordKind's alternatives.
constexpr std::pair<std::string_view, Kind (*)(const json::Value& event)> RUN_EVENTS[] = {
    {"started", run_started},
    {"reasoning_committed", reasoning},
    {"assistant_message_committed", assistant_message},
    {"assistant_tool_calls_committed", tool_calls},
    {"tool_result_batch_committed", tool_results},
    {"model_completed", model_completed},
    {"terminal", run_terminal},
    {"task_stream_linked", task_linked},
    {"memory_reminder_child_session_linked", reminder_linked},
};

Kind run_event(const json::Value& event) {
  const TextView kind = event["kind"].string();
  for (const auto& [name, read] : RUN_EVENTS) {
    if (kind == name) return read(event);
  }
  return std::nullopt;
}

// Both parts are required: the id finds the call, and the outcome is all there is to say about it.
Kind tool_outcome(const json::Value& body) {
  const Text call_id = text_of(body["call_id"]);
  const Text outcome = text_of(body["outcome"]["kind"]);
  return call_id && outcome ? Kind(ToolBatchTerminal{*call_id, *outcome}) : std::nullopt;
}

}  // namespace

std::optional<SessionMetadata> muse_record_envelope(const json::Value& record) {
  if (record["payload_type"] != "runtime.session.metadata" || record["stream"]["kind"] != "session") {
    return std::nullopt;
  }
  // The session's id comes from the stream and not from the payload. It is kept exactly as written
  // because is_in_stream compares it with other records character by character.
  const TextView session_id = non_empty(record["stream"]["id"].string());
  if (!session_id) return std::nullopt;
  const json::Value& body = record["payload"]["record"];
  return SessionMetadata{.session_id = std::string(*session_id),
                         .workspace_root = text_of(body["workspace_root"]),
                         .model_id = text_of(body["model_id"]),
                         .build_semver = owned(non_empty(record["build"]["semver"].string())),
                         .recorded_at_ms = recorded_at_ms(record)};
}

std::optional<RecordKind> muse_record_kind(const json::Value& record) {
  const json::Value& type = record["payload_type"];
  const json::Value& payload = record["payload"];
  if (payload.is_absent()) return std::nullopt;
  // Run events lie under "event", while the types below keep their data under "record", so this
  // case comes before body is read.
  if (type == "runtime.session") return payload["kind"] == "run" ? run_event(payload["event"]) : std::nullopt;
  const json::Value& body = payload["record"];
  if (type == "tool_batch.effect.terminal") return tool_outcome(body);
  if (type == "session.opened.observed") return SessionOpened{body["resume"].is_true()};
  if (type == "session.resumed") return SessionResumed{};
  if (type == "session.end") return SessionEnd{text_of(body["exit_reason"])};
  // What is left is either metadata or unknown. The envelope reader tests the type itself, and its
  // empty result becomes an empty RecordKind.
  return muse_record_envelope(record);
}

bool is_in_stream(const json::Value& record, std::string_view session_id) {
  return record["stream"]["id"].string() == session_id;
}

// Turns microseconds into milliseconds, rounding down: 1700000000123456 gives 1700000000123. An
// absent time compares as less than 1, so it is refused together with zero and negative ones.
std::optional<int64_t> recorded_at_ms(const json::Value& record) {
  const auto microseconds = record["recorded_at"].integer();
  return microseconds >= 1 ? std::optional(*microseconds / 1000) : std::nullopt;
}

}  // namespace zarvick::muse
