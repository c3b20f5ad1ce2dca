/*
 * Turns a session and its messages into markers, events, prompts and tool calls in the session
 * rows. The summary is set first from the session alone, and the messages then add the first
 * prompt and the last assistant text to it. Each message gets a metadata marker; its content,
 * reasoning and tool calls then follow as events with their own ids, while a system message ends
 * as a second marker. The first invalid message or tool call stops the run with an error. When the
 * session has no directory, a step is also left to run after the write, which clears project keys
 * derived from a path.
 */
#include "providers/hermes/plugin.h"

namespace zarvick::hermes {
namespace {

/// Maps one session. A marker's payload is stored whole.
class Normalizer {
 public:
  // Both arguments are kept by reference and must outlive the normalizer.
  Normalizer(const Session& session, kit::SessionRows& rows) : session_(session), rows_(rows) {}

  Result<void> run() {
    // Must come before the messages, because it replaces the whole summary and would wipe the
    // prompt and text they add.
    rows_.summary = session_.summary();
    add_marker({.marker_uid = "session", .ts_ms = session_.started, .kind = "session_metadata"},
               {{"end_reason", session_.end_reason},
                {"model", session_.model},
                {"native_session_id", session_.native_id},
                {"parent_session_id", session_.parent},
                {"profile", session_.profile},
                {"schema_version", SCHEMA_VERSION},
                {"title", session_.title}});
    // The order of the messages matters: the first visible prompt and the last assistant text are
    // picked by position, and tool results are numbered as they come.
    for (const auto& message : session_.messages) TRY(add_message(message));
    return {};
  }

 private:
  void add_marker(SessionMarkerRow marker, json::Object payload) {
    const auto text = json::to_text(json::Value(std::move(payload)));
    marker.subkind = SOURCE;
    marker.payload_json = text;
    rows_.add_marker(marker);
  }

  Result<void> add_message(const Message& message) {
    if (message.id < 1) return fail("invalid Hermes message row ID");
    // The roles are checked here because the conversion further down falls back to ToolResult,
    // which would otherwise file an unknown role as a tool result.
    if (!is_one_of(message.role, {"assistant", "system", "user", "tool"})) {
      return fail("unsupported Hermes message role {}", message.role);
    }
    const auto id = std::to_string(message.id);
    // Written for hidden messages and for those without content too, so their flags are kept.
    // Message 7 gets the marker "message:7".
    add_marker(
        {.marker_uid = "message:" + id, .ts_ms = message.timestamp, .message_id = id, .kind = "message_metadata"},
        {{"active", message.active},
         {"compacted", message.compacted},
         {"compressed_summary", message.compressed},
         {"display_kind", message.display_kind},
         {"observed", message.observed},
         {"tool_name", message.tool_name}});
    if (message.role == "system") {
      add_marker({.marker_uid = "system:" + id, .ts_ms = message.timestamp, .message_id = id, .kind = "system"},
                 {{"content", message.content}});
      // A system message yields no event, and its reasoning and tool calls are not looked at.
      return {};
    }
    const auto role = parse_name<Role>(message.role).value_or(Role::ToolResult);
    const SessionEventRow event{.message_id = id, .ts_ms = message.timestamp, .role = role};
    // A message without content can still carry reasoning or tool calls, so the steps below run
    // either way.
    if (message.content) add_content(message, event);
    // The two reasoning fields give at most one event; reasoning_content wins when both are
    // present.
    if (const auto reasoning = first_present(TextView(message.reasoning_content), message.reasoning)) {
      add_text(message, event, EventKind::Thinking, *reasoning);
    }
    return message.tool_calls ? add_tool_calls(*message.tool_calls, event) : Result<void>();
  }

  // The event is taken by value, so a control kind set here does not spread to the reasoning and
  // tool call events of the same message.
  void add_content(const Message& message, SessionEventRow event) {
    const std::string& content = *message.content;
    if (event.role == Role::ToolResult) return add_result(message, event);
    if (event.role == Role::Assistant) {
      // Overwritten by each assistant message with content, so the last one remains.
      rows_.summary.last_assistant_text = content;
    } else if (message.is_hidden()) {
      // A hidden user message still becomes a text event, but it is marked as synthetic and counts
      // neither as a prompt nor as the first prompt.
      event.control_kind = ControlKind::Synthetic;
    } else {
      rows_.add_unhashed_prompt(content, message.timestamp, session_.cwd);
      if (!rows_.summary.first_prompt) rows_.summary.first_prompt = first_chars(content, kit::DATABASE_PROMPT_CHARS);
    }
    add_text(message, event, EventKind::Text, content);
  }

  void add_result(const Message& message, SessionEventRow event) {
    auto facts = tool_output_text_facts(*message.content);
    facts.tool_use_id = message.tool_call_id;
    // The messages table as read here has no field for success or failure, so the status is left
    // open.
    facts.result_status = ResultStatus::Unknown;
    facts.event_source = "function_call_output";
    // Without a call id there is nothing to number the result by.
    if (message.tool_call_id) results_.number(facts);
    // The event points at a local, which is sound because add_text hands the event on before this
    // method returns.
    event.facts = &facts;
    add_text(message, event, EventKind::ToolResult, *message.content);
  }

  void add_text(const Message& message, SessionEventRow event, EventKind kind, std::string_view text) {
    // The kind is part of the id because one message can give both a text and a thinking event.
    // Each kind occurs at most once per message, so the pair is unique within the session.
    const auto uid = fmt::format("{}:{}", event.message_id, name_of(kind));
    event.event_uid = uid;
    event.kind = kind;
    event.text = text;
    event.cwd = session_.cwd;
    event.git_branch = session_.git_branch;
    event.stop_reason = message.finish_reason;
    event.raw_kind = "messages";
    rows_.add_event(event);
  }

  Result<void> add_tool_calls(std::string_view text, const SessionEventRow& event) {
    const auto calls = TRY(with_context(json::parse(text), "malformed Hermes tool_calls"));
    // An empty array is fine and adds nothing, but a JSON null or object fails the session.
    if (!calls.is_array()) return fail("Hermes tool_calls must be an array");
    for (size_t index = 0; index < calls.items().size(); ++index) TRY(add_tool_call(calls.at(index), index, event));
    return {};
  }

  Result<void> add_tool_call(const json::Value& call, size_t index, SessionEventRow event) {
    const auto id = non_blank(call["id"].string());
    const auto name = non_blank(call["function"]["name"].string());
    const auto arguments = call["function"]["arguments"].string();
    if (!id) return fail("Hermes tool call missing id");
    if (!name) return fail("Hermes tool call missing name");
    // The arguments are expected as a string that holds JSON, not as a nested object. The string
    // is passed on without being parsed, and an empty one is accepted.
    if (!arguments) return fail("Hermes tool arguments must be a string");
    rows_.add_tool_call({.message_id = event.message_id,
                         .tool_use_id = *id,
                         .ts_ms = event.ts_ms,
                         .name = *name,
                         .args_json = *arguments});
    // Uses the position in the array rather than the call's id, so two calls with the same id
    // still get different events. The second call of message 7 is "7:tool:1".
    const auto uid = fmt::format("{}:tool:{}", event.message_id, index);
    const auto text = json::to_text(call);
    event.event_uid = uid;
    event.text = text;
    event.raw_kind = "tool_calls";
    rows_.add_tool_use(event, *id);
    return {};
  }

  const Session& session_;
  kit::SessionRows& rows_;
  // Lives as long as the normalizer, so the numbering runs across all messages of the session.
  ToolResultIndexer results_;
};

/// A session that has lost its directory also loses the project keys that came from it.
Result<void> clear_path_project_keys(sql::Connection& store, kit::SessionRows& rows) {
  // The placeholders take the table and an extra condition; the source and session are bound. Keys
  // found by another method than 'path' are left alone.
  constexpr std::string_view CLEAR =
      "UPDATE {} SET project_key = NULL, project_key_method = NULL "
      "WHERE source = ?1 AND session_id = ?2 AND project_key_method = 'path' {}";
  const auto id = rows.session().session_id;
  TRY(store.execute(fmt::format(CLEAR, "sessions", ""), SOURCE, id));
  // Restricts the update to events located locally or in both places, so keys of events located
  // elsewhere stay.
  return store.execute(fmt::format(CLEAR, "session_events", "AND location IN ('local', 'both')"), SOURCE, id);
}

}  // namespace

Result<void> Plugin::normalize_session(const Session& session, kit::SessionRows& rows) const {
  // A blank directory counts as none. The step is set before the rows are built, but it works on
  // the store, so it has to wait until they are written.
  if (!non_blank(session.cwd)) rows.after_write = clear_path_project_keys;
  return Normalizer(session, rows).run();
}

}  // namespace zarvick::hermes
