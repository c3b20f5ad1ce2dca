/*
 * Writes one session's chat to the store as events, markers, tool calls, file edits and history
 * prompts. ChatWriter visits the messages in file order and enriches them from the updates stream:
 * prompts, answers and thoughts are paired by order, tool calls and results by id. That order
 * matters, because the current turn and the last known time carry over from message to message.
 * The counts gathered on the way are returned together with the event that carries each turn's
 * usage.
 */
#include "providers/grok/chat_writer.h"

#include <span>

#include "base/cancellation.h"
#include "base/hash.h"
#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "ingest/rows.h"
#include "ingest/tool_call_text.h"
#include "json/write.h"
#include "providers/grok/tools.h"
#include "providers/kit/marker_text.h"

namespace zarvick::grok {
namespace {

/// Where a row stands in its session.
struct Place {
  std::string uid;
  std::optional<size_t> turn;
  int64_t ts_ms = 0;
};

class ChatWriter {
 public:
  ChatWriter(sql::Connection& store, const Session& session) : store_(store), session_(session) {}

  // Moves the result out and uses up the stream cursors, so a writer serves for one run; the &&
  // makes callers give it up.
  Result<WrittenChat> run() && {
    for (; index_ < session_.messages.size(); ++index_) {
      TRY(check_sweep_cancelled());
      // The body's type selects the overload of write, so a new kind of message needs one of its
      // own.
      TRY(std::visit([&](const auto& body) { return write(body); }, session_.messages[index_].body));
    }
    // Merging keeps what is there, so the better carriers come first.
    for (const auto kind : {EventKind::Text, EventKind::ToolUse, EventKind::Thinking}) {
      // With text in turn 0 and tool uses in turns 0 and 1, turn 0 keeps its text event and turn 1
      // takes its tool use.
      written_.usage_carriers.merge(last_events_[kind]);
    }
    return std::move(written_);
  }

 private:
  // Writes no row, yet run still counts the message in index_, so later positional ids keep
  // matching the records.
  Result<void> write(const OtherMessage&) { return {}; }

  Result<void> write(const SystemMessage& message) {
    return write_marker(resolve_time(std::nullopt, turn_), {.kind = "system", .text = kit::marker_text(message.text)});
  }

  Result<void> write(const UserMessage& message) {
    // A message without text, or a synthetic one, neither opens a turn nor uses up a prompt of the
    // stream; only write_prompt does.
    if (!message.text) return {};
    if (!message.synthetic) return write_prompt(*message.text);
    return write_marker(resolve_time(std::nullopt, turn_),
                        {.kind = "synthetic_turn",
                         .text = kit::marker_text(message.text),
                         .payload_json = fields_object_json({{"synthetic_reason", message.synthetic_reason}})});
  }

  Result<void> write(const ReasoningMessage& message) {
    // Matching comes before the look at the text, so a thought without text also uses up its entry
    // and later thoughts stay in step.
    const Place place = match_next(thoughts_);
    if (message.text) return write_assistant_event(place, {.kind = EventKind::Thinking, .text = message.text});
    if (!message.encrypted) return {};
    ++written_.encrypted_reasoning;
    return write_marker(place.ts_ms, {.kind = "encrypted_reasoning", .subkind = "reasoning"});
  }

  Result<void> write(const AssistantMessage& message) {
    // An answer takes a stream entry only if it has text. It goes before the tool calls because
    // matching may move turn_, which calls unknown to the stream then inherit.
    if (message.text) TRY(write_assistant_event(match_next(answers_), {.text = message.text, .model = message.model}));
    for (size_t position = 0; const ToolCall& call : message.tool_calls) {
      // The position counts calls with an id too: the second call of message 7 is r7:t1 whether or
      // not the first had an id.
      const std::string positional_id = fmt::format("r{}:t{}", index_, position++);
      TRY(write_tool_call(call, call.id.value_or(positional_id), message.model));
    }
    return {};
  }

  Result<void> write(const ToolResultMessage& message) {
    const std::string id = message.facts.tool_use_id.value_or(fmt::format("r{}:result", index_));
    const UpdateToolCall update = tool_update(id);
    // The session is const, while settling the status and numbering change the facts. Both must be
    // done before write_event, which is handed their address.
    ToolResultFacts facts = message.facts;
    settle_result_status(facts, message.is_error, update.status);
    results_.number(facts);
    TRY(write_event(place_tool("result:" + id, update, update.updated_ms),
                    {.role = Role::ToolResult, .kind = EventKind::ToolResult, .text = message.text, .facts = &facts}));
    const bool failed = facts.error_signal.has_value();
    // The stored call is touched only on a failure signal or an explicit is_error. An explicit
    // false without a signal records success, while silence leaves the call as it is.
    return failed || message.is_error.has_value() ? set_tool_call_error(store_, key_, id, failed) : Result<void>();
  }

  Result<void> write_prompt(std::string_view text) {
    // A prompt opens the next turn, unless the stream says which one it is.
    turn_ = turn_ ? *turn_ + 1 : 0;
    // Must follow the increment, since a matched prompt overrides it: from turn 2 the count goes
    // to 3, but a stream entry of turn 5 makes it 5.
    const Place place = match_next(prompts_);
    if (!written_.first_prompt) written_.first_prompt = normalized_text(text);
    TRY(write_event(place, {.role = Role::User, .text = text}));
    written_.history_rows += TRY(insert_history_prompt(store_, {.source = SOURCE,
                                                                .session_id = session_.id,
                                                                .project = cwd_,
                                                                .prompt = text,
                                                                .prompt_hash = prompt_hash(text),
                                                                .timestamp_ms = place.ts_ms}));
    return {};
  }

  Result<void> write_tool_call(const ToolCall& call, const std::string& id, TextView model) {
    const UpdateToolCall update = tool_update(id);
    // The prefixes "tool:" and "result:" keep the events of a call and its result apart, as both
    // build on the same id.
    const Place place = place_tool("tool:" + id, update, update.started_ms);
    const ToolUse use = describe_tool_call(call);
    written_.spawn_calls += use.spawns_agent;
    TRY(write_assistant_event(place, {.kind = EventKind::ToolUse,
                                      .text = tool_call_event_text(call.name, use.target, call.arguments),
                                      .model = model}));
    // The call, and the edit below, name the event's uid as their message_id, which ties them to
    // the event just written.
    TRY(upsert_tool_call(store_, {.session = key_,
                                  .message_id = place.uid,
                                  .tool_use_id = id,
                                  .ts_ms = place.ts_ms,
                                  .name = call.name,
                                  .target = use.target,
                                  .args_json = json::to_text(call.arguments)}));
    // An edit row needs a path, so an editing call without a target leaves just its event and its
    // call row.
    if (!use.edits_file || !use.target) return {};
    return upsert_file_edit(store_, {.session = key_,
                                     .message_id = place.uid,
                                     .tool_use_id = id,
                                     .ts_ms = place.ts_ms,
                                     .git_branch = git_branch_,
                                     .cwd = cwd_,
                                     .file_path = *use.target,
                                     .tool_name = call.name});
  }

  Result<void> write_assistant_event(const Place& place, SessionEventRow row) {
    const auto span = place.turn.transform([](size_t turn) { return std::to_string(turn); });
    // A later event of the same kind and turn replaces the earlier one, so the last uid remains
    // when run merges the maps. An event without a turn cannot carry usage.
    if (place.turn) last_events_[row.kind][*place.turn] = place.uid;
    row.role = Role::Assistant;
    row.request_span = span;
    return write_event(place, row);
  }

  Result<void> write_event(const Place& place, SessionEventRow row) {
    row.session = key_;
    row.project = row.cwd = cwd_;
    row.git_branch = git_branch_;
    // Uids are built from stream keys, tool ids or positions, so reading the same records again
    // gives the same uids to the upsert.
    row.message_id = row.event_uid = place.uid;
    row.ts_ms = place.ts_ms;
    ++written_.events;
    return upsert_session_event(store_, row);
  }

  Result<void> write_marker(int64_t ts_ms, SessionMarkerRow row) {
    const std::string uid = positional_uid();
    row.session = key_;
    row.marker_uid = uid;
    row.ts_ms = ts_ms;
    written_.marker_changes += TRY(upsert_session_marker(store_, row));
    return {};
  }

  std::string positional_uid() const { return fmt::format("r{}", index_); }

  /// Pairs the message with the first of the stream's unmatched messages of its kind, if one is left.
  Place match_next(std::span<const UpdateMessage>& unmatched) {
    // Once the stream's entries are used up, the message goes by its position and stays in the
    // current turn.
    if (unmatched.empty()) return {positional_uid(), turn_, resolve_time(std::nullopt, turn_)};
    const UpdateMessage& update = unmatched.front();
    unmatched = unmatched.subspan(1);
    // Later messages without a match stay in this turn. It must be set before resolve_time is
    // called, which may need the start of that turn.
    turn_ = update.turn;
    return {update.event_key ? "ev:" + *update.event_key : positional_uid(), turn_,
            resolve_time(update.timestamp_ms, turn_)};
  }

  // An id the stream does not know gives an empty update, so callers fall back field by field.
  UpdateToolCall tool_update(const std::string& id) const {
    const auto found = updates_.tool_calls.find(id);
    return found == updates_.tool_calls.end() ? UpdateToolCall() : found->second;
  }

  // Unlike match_next this leaves turn_ alone, so a result that belongs to an earlier turn does
  // not pull the following messages back.
  Place place_tool(std::string uid, const UpdateToolCall& update, std::optional<int64_t> update_ms) {
    const auto turn = first_present(update.turn, turn_);
    return {std::move(uid), turn, resolve_time(update_ms, turn)};
  }

  int64_t resolve_time(std::optional<int64_t> update_ms, std::optional<size_t> turn) {
    const auto own = first_present(session_.messages[index_].timestamp_ms, update_ms);
    // The bounds check is needed because prompts without a match can push turn_ past the last turn
    // of the stream.
    const auto turn_start = turn && *turn < updates_.turns.size() ? updates_.turns[*turn].started_ms : std::nullopt;
    const auto time = first_present(own, turn_start, previous_ms_);
    // The creation time is used only while no earlier time is known. As the next line then sets
    // previous_ms_, times_from_created reaches at most 1 in a run.
    if (!own) ++(time ? written_.times_inherited : written_.times_from_created);
    return previous_ms_.emplace(time.value_or(session_.created_ms));
  }

  sql::Connection& store_;
  const Session& session_;
  // Initialised from session_, so these members must stay declared after it, and the session must
  // outlive the writer.
  const Updates& updates_ = session_.updates;
  const SessionKey key_ = session_.key();
  const TextView cwd_ = session_.summary.cwd;
  const TextView git_branch_ = session_.summary.git_branch;

  /// Of the message being written.
  size_t index_ = 0;
  std::optional<size_t> turn_;
  std::optional<int64_t> previous_ms_;
  std::span<const UpdateMessage> prompts_ = updates_.user_messages;
  std::span<const UpdateMessage> answers_ = updates_.agent_messages;
  std::span<const UpdateMessage> thoughts_ = updates_.agent_thoughts;
  /// By kind and turn, the uid of the assistant's last event.
  std::map<EventKind, std::map<size_t, std::string>> last_events_;
  ToolResultIndexer results_;
  WrittenChat written_;
};

}  // namespace

Result<WrittenChat> write_chat(sql::Connection& store, const Session& session) {
  return ChatWriter(store, session).run();
}

}  // namespace zarvick::grok
