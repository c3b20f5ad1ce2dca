/*
 * Turns the events of one Copilot journal into the rows of a session. The summary is filled first,
 * because the event rows take their directory and branch from it; then one Normalizer takes the
 * events in journal order. It carries state from event to event: the links past markers, the calls
 * already known and the usage records still unclaimed. A parent therefore has to come before its
 * children, or they are neither linked past it nor given its usage.
 */
#include <unordered_map>
#include <unordered_set>

#include "json/write.h"
#include "providers/copilot/plugin.h"
#include "providers/copilot/usage.h"
#include "providers/kit/content_blocks.h"

namespace zarvick::copilot {
namespace {

/// Copilot chains every event to the one before. An event's stored parent skips those that became only markers.
class ParentAliases {
 public:
  // The first parent given for an id stays, since emplace ignores a repeated key. The keys are
  // views, so the events must outlive this object.
  void add(std::string_view marker_id, TextView parent_id) { parents_.emplace(marker_id, parent_id); }

  /// The first ancestor that is no marker; none when the chain ends or runs in a circle.
  TextView resolve(TextView id) {
    // Pointers to the stored links stay valid, because nothing is inserted into the map while the
    // chain is walked.
    std::vector<TextView*> passed;
    for (auto alias = find(id); alias != parents_.end(); alias = find(id)) {
      passed.push_back(&alias->second);
      // Cutting each link on the way ends a circle where it closes.
      id = std::exchange(alias->second, std::nullopt);
    }
    // Each link passed now leads straight to the answer. With marker m1 under message u and m2
    // under m1, resolving m2 sets both links to u, so the next lookup takes one step.
    for (auto* parent : passed) *parent = id;
    return id;
  }

 private:
  using Parents = std::unordered_map<std::string_view, TextView>;

  // A missing id gives end() too, which is how the walk stops at a root or at a link that was cut.
  Parents::iterator find(TextView id) { return id ? parents_.find(*id) : parents_.end(); }

  Parents parents_;
};

/// A subagent's calls are numbered on their own, so their key begins with the call that started it.
Result<std::string> tool_use_key(const json::Value& data, const json::Value& call) {
  const auto id = TRY(FIELDS.required_text(call, "toolCallId"));
  // The parent is read from the event's payload and not from the call, because the requests in one
  // message share it.
  const auto parent = data["parentToolCallId"].string();
  // Call c under parent p gets the key "p/c"; without a parent it is "c".
  return parent ? fmt::format("{}/{}", *parent, id) : std::string(id);
}

// Holds what one event must know of those before it, so a session needs its own instance. It
// writes to the caller's rows as it goes: after an error, the rows added so far are still there.
class Normalizer {
 public:
  Normalizer(const json::Value& header, kit::SessionRows& rows)
      : rows_(rows), agent_version_(header["data"]["copilotVersion"].string()) {}

  Result<void> add(const json::Value& record) {
    const auto event = TRY(shared_columns(record));
    const auto& data = record["data"];
    if (event.raw_kind == "user.message") return add_user_message(event, record);
    if (event.raw_kind == "assistant.message") return add_assistant_message(event, record);
    if (event.raw_kind == "tool.execution_complete") return add_tool_result(event, data);
    // There is no return here: a usage record also becomes a marker below, so the stored parent of
    // its message skips it.
    if (event.raw_kind == "session.usage_record") add_usage_record(event, data["usage"]);
    if (event.raw_kind == "tool.execution_start") {
      const auto key = TRY(tool_use_key(data, data));
      // A call that an earlier message requested has its row already. A start event adds one just
      // for a key not seen before.
      if (!known_calls_.contains(key)) TRY(add_tool_call(event, key, data, "toolName"));
    }
    // Events that became messages or tool results have returned above, so their ids stay valid as
    // stored parents.
    add_marker(event, record);
    return {};
  }

 private:
  Result<SessionEventRow> shared_columns(const json::Value& record) {
    const auto id = TRY(FIELDS.required_text(record, "id"));
    const auto time = TRY(FIELDS.required_time(record));
    const auto& data = record["data"];
    // Numbering starts again for each record, so this method must run once before the record's
    // first next_event.
    next_index_ = 0;
    return SessionEventRow{.project = rows_.summary.cwd,
                           .cwd = rows_.summary.cwd,
                           .git_branch = rows_.summary.git_branch,
                           .message_id = id,
                           .parent_id = aliases_.resolve(record["parentId"].string()),
                           .ts_ms = time,
                           .model = data["model"].string(),
                           .agent_version = agent_version_,
                           .is_sidechain = data["parentToolCallId"].is_string() ? std::optional(true) : std::nullopt,
                           .turn_id = data["turnId"].string(),
                           .raw_kind = record["type"].string()};
  }

  /// The record's next event. Its uid is good until the next call.
  SessionEventRow next_event(SessionEventRow event, TextView text, EventKind kind = EventKind::Text) {
    // The number sets apart the events of one record: reasoning, an answer and one tool request
    // get 0, 1 and 2. The event came in by value, so the caller's shared columns stay as they were
    // for the next one.
    uid_ = kit::block_uid(event.message_id, next_index_++);
    event.event_uid = uid_;
    event.kind = kind;
    event.text = text;
    return event;
  }

  Result<void> add_user_message(SessionEventRow event, const json::Value& record) {
    const auto& data = record["data"];
    // An injected message is still stored as an event, but marked, and user_prompt keeps it out of
    // the prompts.
    if (data["source"].has_value()) event.control_kind = ControlKind::Synthetic;
    rows_.add_event(next_event(event, data["content"].string()));
    if (const auto prompt = user_prompt(record)) rows_.add_prompt(*prompt, event.ts_ms, event.project);
    return {};
  }

  /// A usage record is the parent of the message that its request answered.
  void add_usage_record(const SessionEventRow& event, const json::Value& usage) {
    // A record with none of the kept counts is not remembered, so its message falls back to its
    // own "outputTokens".
    if (auto counts = usage_record_text(usage)) usage_records_.emplace(event.message_id, std::move(*counts));
  }

  /// The usage of the record that is the message's parent; else what an older message says it produced.
  std::optional<std::string> message_usage(const json::Value& record) {
    // This needs the raw "parentId". The resolved parent in the row has already skipped the usage
    // record, which is a marker.
    if (const auto parent = record["parentId"].string()) {
      // Taking the entry out of the map lets one message claim it, so a second child of the same
      // record does not count the usage again.
      if (auto found = usage_records_.extract(*parent)) return std::move(found.mapped());
    }
    const auto& tokens = record["data"]["outputTokens"];
    if (!tokens.is_present()) return std::nullopt;
    return json::to_text(json::Object{{"outputTokens", tokens}});
  }

  // The message is split into events in a fixed order: reasoning, answer, then tool requests. They
  // share the role, the ids and the usage, which therefore belongs to the message and must not be
  // summed over its events.
  Result<void> add_assistant_message(SessionEventRow event, const json::Value& record) {
    const auto& data = record["data"];
    const auto usage = message_usage(record);
    event.role = Role::Assistant;
    event.token_json = usage;
    event.request_id = non_blank(data["requestId"].string());
    event.provider_message_id = non_blank(data["messageId"].string());

    if (const auto reasoning = non_empty(data["reasoningText"].string())) {
      rows_.add_event(next_event(event, reasoning, EventKind::Thinking));
    }
    if (const auto answer = non_empty(data["content"].string())) {
      rows_.add_event(next_event(event, answer));
      // Later answers overwrite earlier ones, so the last stays. A subagent's answer is not the
      // session's and is left out.
      if (!event.is_sidechain) rows_.summary.last_assistant_text = *answer;
    }
    for (const auto& request : data["toolRequests"].items()) {
      const auto key = TRY(tool_use_key(data, request));
      TRY(add_tool_call(event, key, request, "name"));
      // The request's text is a temporary that the event merely views, so the row has to be added
      // within this same statement.
      rows_.add_tool_use(next_event(event, json::to_text(request)), key);
    }
    // A message without any content still carries its usage.
    if (next_index_ == 0) rows_.add_event(next_event(event, std::nullopt));
    return {};
  }

  // The name is under "name" in a message's request and under "toolName" in a start event, so the
  // caller says which. A call without it fails the session.
  Result<void> add_tool_call(const SessionEventRow& event, const std::string& key, const json::Value& call,
                             std::string_view name_key) {
    const auto name = TRY(FIELDS.required_text(call, name_key));
    known_calls_.insert(key);
    rows_.add_tool_call({.message_id = event.message_id,
                         .tool_use_id = key,
                         .ts_ms = event.ts_ms,
                         .name = name,
                         .target = call["arguments"]["path"].string(),
                         .args_json = json::to_text(call["arguments"])});
    return {};
  }

  Result<void> add_tool_result(const SessionEventRow& event, const json::Value& data) {
    const auto key = TRY(tool_use_key(data, data));
    // Success must be an explicit true: a missing "success" counts as a failure, and the output is
    // then taken from the error.
    const bool failed = !data["success"].is_true();
    const auto& output = failed ? data["error"]["message"] : data["result"]["content"];
    auto facts = kit::flagged_result_facts(output, key, failed, "tool.execution_complete.success");
    // A shell command that ran counts as a success whatever its exit code.
    const bool exited_in_error = apply_exit_code(facts, data["shellExecution"]["exitCode"]);
    rows_.add_tool_result(next_event(event, output.string()), facts);
    // Either sign of failure is enough: a command with "success" true whose exit code is an error
    // settles its call as failed.
    rows_.settle_tool_call(key, failed || exited_in_error);
    return {};
  }

  void add_marker(const SessionEventRow& event, const json::Value& record) {
    const auto& data = record["data"];
    // The marker keeps the parent as the journal has it, while event rows get the resolved one.
    const auto parent_id = record["parentId"].string();
    rows_.add_marker(
        {.marker_uid = event.message_id,
         .ts_ms = event.ts_ms,
         .message_id = event.message_id,
         .parent_id = parent_id,
         .turn_id = event.turn_id,
         .kind = event.raw_kind.value_or(""),
         .text = first_present(data["title"].string(), data["message"].string(), data["summary"].string())},
        record);
    // From here on, children of this event resolve past it to its parent.
    aliases_.add(event.message_id, parent_id);
  }

  kit::SessionRows& rows_;
  TextView agent_version_;
  ParentAliases aliases_;
  // The keys as tool_use_key builds them, so equal ids under different parents stay apart.
  std::unordered_set<std::string> known_calls_;
  /// The usage records that no message has claimed, by their id.
  std::unordered_map<std::string_view, std::string> usage_records_;
  // Still 0 after a message's content was handled means that it had none.
  size_t next_index_ = 0;
  // Owns the text behind the latest event's uid.
  std::string uid_;
};

}  // namespace

Result<void> Plugin::normalize_records(kit::Records events, kit::SessionRows& rows) const {
  // This replaces the whole summary, so the models can be set only afterwards.
  rows.summary = TRY(summarize(events));
  rows.summary.models = with_models_of(events, {});
  // The events must not be empty. The first one is the header that holds the Copilot version.
  Normalizer normalizer(events.front(), rows);
  for (const auto& event : events) TRY(normalizer.add(event));
  return {};
}

}  // namespace zarvick::copilot
