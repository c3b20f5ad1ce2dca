/*
 * Turns one stored session into rows. A session marker comes first; then each message adds its own
 * marker, updates the prompts or the last answer, and has its parts added in order. Text and
 * reasoning parts become text events, a tool part becomes a call and, once finished, a result, and
 * a part of another type is kept as a marker. Content passes through the projections on its way,
 * which shorten what is too large. The first message or part that cannot be read ends the run with
 * an error, and rows added before it stay in `rows`.
 */
#include <algorithm>

#include "providers/kilo/plugin.h"
#include "providers/kilo/projection.h"
#include "providers/kit/content_blocks.h"

namespace zarvick::kilo {
namespace {

// Both bounds are inclusive and in bytes: an id of 1024 bytes passes, one of 1025 fails its
// session.
constexpr size_t MAX_CALL_ID_BYTES = 1024;
constexpr size_t MAX_TOOL_NAME_BYTES = 256;

// The id and name are views into the part's JSON, so this must not outlive the session that it was
// read from.
struct ToolPart {
  std::string_view call_id;
  std::string_view name;
  /// Absent while the tool has not finished.
  std::optional<bool> is_error;
  /// The status "error": the result is the state's error rather than its output.
  bool has_error_status = false;
};

/// A finished part. A command that ran and exited non-zero has the status "completed".
ToolPart finished_tool_part(std::string_view call_id, std::string_view name, const json::Value& state) {
  // Status "completed" with exit code 1 gives `is_error` true but `has_error_status` false: the
  // call failed, yet its result is still read from the output.
  const bool has_error_status = state["status"] == "error";
  return {call_id, name, has_error_status || exit_code_failed(state["metadata"]["exit"]), has_error_status};
}

// Checks a tool part before any row is made of it. An unknown status is an error, since it does
// not tell whether a result is to be expected.
Result<ToolPart> read_tool_part(const json::Value& data) {
  const auto call_id = non_empty(data["callID"].string());
  const auto name = non_empty(data["tool"].string());
  const auto status = data["state"]["status"].string();
  if (!call_id) return fail("Kilo tool callID missing");
  if (!name) return fail("Kilo tool name missing");
  if (call_id->size() > MAX_CALL_ID_BYTES) return fail("Kilo tool callID exceeds bound");
  if (name->size() > MAX_TOOL_NAME_BYTES) return fail("Kilo tool name exceeds bound");
  if (!status) return fail("Kilo tool status missing");
  // `is_error` stays absent here, which `add_call` and `add_tool` take as a call without a result.
  if (is_one_of(status, {"pending", "running"})) return ToolPart{*call_id, *name};
  if (is_one_of(status, {"completed", "error"})) return finished_tool_part(*call_id, *name, data["state"]);
  return fail("unsupported Kilo tool status {}", *status);
}

// The text of a user message marked so is no prompt, and its events count as synthetic.
bool is_summary(const Message& message) { return message.data["summary"].is_true(); }

/// Maps one session. Every event of a message has the message's time, and a uid that starts "{message id}:{part id}".
class Normalizer {
 public:
  Normalizer(const Session& session, kit::SessionRows& rows) : session_(session), rows_(rows) {}

  Result<void> run() {
    rows_.summary = session_.summary();
    // The stored latest time may lie before the start. With a start of 2000 and a latest of 1500,
    // the activity ends at 2000, not before it began.
    rows_.summary.activity.last = std::max(session_.started, session_.latest);
    add_marker({.marker_uid = "session", .ts_ms = session_.started, .kind = "session_metadata"},
               json::Object{{"namespace", session_.namespace_},
                            {"native_session_id", session_.native_id},
                            {"parent_session_id", session_.parent},
                            {"title", session_.title},
                            {"writer", "@kilocode/cli 7.8.15"}});
    for (const auto& message : session_.messages) TRY(add_message(message));
    return {};
  }

 private:
  void add_marker(SessionMarkerRow marker, const json::Value& payload) {
    marker.subkind = SOURCE;
    rows_.add_marker(marker, payload);
  }

  Result<void> add_message(const Message& message) {
    add_marker({.marker_uid = "message:" + message.id,
                .ts_ms = message.timestamp,
                .message_id = message.id,
                .kind = "message_metadata"},
               message.data);
    // Absent when no part has spoken text. A message of tool calls alone thus leaves the prompts
    // and the last answer as they were.
    if (auto text = normalized_message_text(message.parts)) note_text(message, std::move(*text));
    for (const auto& part : message.parts) TRY(add_part(message, part));
    return {};
  }

  // Messages come in order, so each assistant text replaces the one before and the last remains,
  // while the first prompt is set once and then kept.
  void note_text(const Message& message, std::string text) {
    auto& summary = rows_.summary;
    if (message.role == "assistant") {
      summary.last_assistant_text = std::move(text);
    } else if (!is_summary(message)) {
      // The prompt row gets the whole projected text; only the summary's copy is clipped.
      rows_.add_prompt(text, message.timestamp, session_.cwd);
      if (!summary.first_prompt) summary.first_prompt = first_chars(text, kit::DATABASE_PROMPT_CHARS);
    }
  }

  Result<void> add_part(const Message& message, const Part& part) {
    const auto type = part.data["type"].string();
    if (!type) return fail("Kilo part type missing");
    // Message "m1" and part "p2" give "m1:p2". A tool part extends this to "m1:p2:call" and
    // "m1:p2:result", so that its two events stay distinct.
    const auto uid = fmt::format("{}:{}", message.id, part.id);
    const SessionEventRow event{.project = session_.cwd,
                                .cwd = session_.cwd,
                                .message_id = message.id,
                                .ts_ms = message.timestamp,
                                .role = message.role == "user" ? Role::User : Role::Assistant,
                                .kind = type == "reasoning" ? EventKind::Thinking : EventKind::Text,
                                .event_uid = uid,
                                .raw_kind = "part.data"};
    if (type == "text" || type == "reasoning") return add_text(message, part.data, event);
    if (type == "tool") return add_tool(part.data, event);
    // Unlike the events, this marker has the part's own time.
    add_marker({.marker_uid = "part:" + part.id, .ts_ms = part.timestamp, .message_id = message.id, .kind = *type},
               part.data);
    return {};
  }

  Result<void> add_text(const Message& message, const json::Value& data, SessionEventRow event) {
    // An empty string passes and still becomes an event; a missing text or one of another type is
    // an error.
    if (!data["text"].is_string()) return fail("Kilo text part missing text");
    const auto text = part_text_projection(*data["text"].string());
    event.text = text;
    // Keeps text that nobody typed apart from real prompts, in step with `note_text`, which adds
    // no prompt for it. Assistant text is not marked, even if its part is synthetic.
    if (event.role == Role::User && (is_synthetic(data) || is_summary(message))) {
      event.control_kind = ControlKind::Synthetic;
    }
    rows_.add_event(event);
    return {};
  }

  // The part is read in full first, so a malformed one adds no call. The call goes in before its
  // result.
  Result<void> add_tool(const json::Value& data, const SessionEventRow& event) {
    const auto tool = TRY(read_tool_part(data));
    const auto& state = data["state"];
    add_call(tool, state["input"], event);
    if (tool.is_error) add_result(tool, state, event);
    return {};
  }

  // The event is taken by value: the uid and text set here must not reach the result, which starts
  // from the same event.
  void add_call(const ToolPart& tool, const json::Value& input, SessionEventRow event) {
    const auto arguments = tool_arguments_projection(input);
    rows_.add_tool_call({.message_id = event.message_id,
                         .tool_use_id = tool.call_id,
                         .ts_ms = event.ts_ms,
                         .name = tool.name,
                         .args_json = arguments,
                         .is_error = tool.is_error});
    // No result follows a pending or running call, so it is settled at once, without an outcome.
    if (!tool.is_error) rows_.settle_tool_call(tool.call_id, std::nullopt);
    const auto uid = fmt::format("{}:call", event.event_uid);
    event.event_uid = uid;
    event.text = arguments;
    rows_.add_tool_use(event, tool.call_id);
  }

  void add_result(const ToolPart& tool, const json::Value& state, SessionEventRow event) {
    // Chosen by the status and not by `is_error`, because a completed command with a failing exit
    // code has its text in the output.
    const auto& result = state[tool.has_error_status ? "error" : "output"];
    auto facts = kit::flagged_result_facts(result, tool.call_id, tool.has_error_status, "tool_status");
    // The facts were made from the status alone, so the exit code has to be applied afterwards.
    apply_exit_code(facts, state["metadata"]["exit"]);
    facts.event_source = "function_call_output";
    results_.number(facts);
    const auto uid = fmt::format("{}:result", event.event_uid);
    const auto text = tool_result_projection(result);
    event.event_uid = uid;
    event.text = text;
    rows_.add_tool_result(event, facts);
  }

  const Session& session_;
  kit::SessionRows& rows_;
  // Lives as long as the normalizer, so that results are numbered across all messages of the
  // session.
  ToolResultIndexer results_;
};

}  // namespace

// A new normalizer for each call, so that one session's numbering does not run on into the next.
Result<void> Plugin::normalize_session(const Session& session, kit::SessionRows& rows) const {
  return Normalizer(session, rows).run();
}

}  // namespace zarvick::kilo
