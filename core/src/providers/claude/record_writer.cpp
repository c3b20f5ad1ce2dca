/*
 * Applies the changes worked out for one record to the store, in their order. write_record_rows
 * makes one RecordWriter per record and visits each change with it; the overloads call the store's
 * upsert and retire functions under the session and key of the shared context. The writer also
 * carries the usage from one change to the next: JoinMessage replaces it with that of the whole
 * message, and the events visited afterwards are written with the result. The order of the changes
 * is therefore part of their meaning.
 */
#include "providers/claude/record_writer.h"

#include "base/hash.h"
#include "ingest/presence.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/format.h"
#include "providers/claude/retire.h"
#include "store/usage_fold.h"

namespace zarvick::claude {
namespace {

// Lets a marker of unknown time be stored without one instead of at the start of 1970. Events,
// prompts and tool calls pass the 0 on as it is.
std::optional<int64_t> known_time(int64_t ts_ms) { return ts_ms == 0 ? std::nullopt : std::optional(ts_ms); }

/// Visits the changes of one record.
class RecordWriter {
 public:
  // Keeps references only, so the rows must outlive the writer. A new alternative of RowChange
  // needs its own overload here, or std::visit does not compile.
  RecordWriter(sql::Connection& store, const RecordRows& rows) : store_(store), rows_(rows) {}

  Result<void> operator()(const Disown& change) {
    // Takes the session from the change and not from the context, since the rows to retire may be
    // filed under another session than the one now written.
    TRY(retire_local_claude_record_rows(store_, change.session_id, context_.key, false));
    if (!change.numbered_prefix) return {};
    return retire_numbered_claude_rows(store_, change.session_id, *change.numbered_prefix, rows_);
  }

  Result<void> operator()(RetireAsNotice) {
    return retire_local_claude_record_rows(store_, context_.session_id, context_.key, true);
  }

  // Needs a provider_message_id in the context, which is dereferenced unchecked here and in the
  // thinking helper. It has to precede the record's events, as they take token_json_ as it stands
  // when they are visited.
  Result<void> operator()(JoinMessage change) {
    if (change.has_content) TRY(retire_local_claude_thinking());
    token_json_ = TRY(fold_claude_usage(store_, context_.session_id, non_empty(context_.request_id),
                                        *context_.provider_message_id, context_.usage));
    // If the record's own usage says 1 output token and the message's says 40, events get the 40
    // as token_json and the 1 as record_token_json. A record without usage in a message that has
    // one gets the text "null", which tells it apart from a record whose usage equals the
    // message's, where the field stays unset.
    if (token_json_ != context_.usage) record_token_json_ = TextView(context_.usage).value_or("null");
    return {};
  }

  // Matches by the record's key, so it finds its reminders whatever their uids. After the events
  // it would also remove reminders just written.
  Result<void> operator()(RetireReminders) {
    return retire_events(
        "source = 'claude' AND session_id = ?1 AND message_id = ?2 AND control_kind = 'system_reminder'", context_.key);
  }

  Result<void> operator()(const RetireEvent& change) {
    return retire_events("source = 'claude' AND session_id = ?1 AND event_uid = ?2", change.uid);
  }

  Result<void> operator()(const Prompt& prompt) {
    TRY(insert_history_prompt(store_, {.source = SOURCE,
                                       .session_id = context_.session_id,
                                       .project = context_.cwd,
                                       .prompt = prompt.text,
                                       .prompt_hash = prompt_hash(prompt.text),
                                       .timestamp_ms = context_.ts_ms}));
    return {};
  }

  Result<void> operator()(const NoPrompt& change) {
    // Session, time and text together point to the prompt, the same three values with which a
    // Prompt is inserted.
    return reconcile_claude_history_prompt(store_, context_.session_id, context_.ts_ms, change.text);
  }

  Result<void> operator()(const Event& event) {
    // All events of a record share its key as message_id and differ by event_uid. Request, stop
    // reason and flags come from the context even for an event outside the message.
    return upsert_session_event(store_, {.session = session_,
                                         .project = context_.cwd,
                                         .cwd = context_.cwd,
                                         .git_branch = context_.git_branch,
                                         .message_id = context_.key,
                                         .parent_id = context_.parent_id,
                                         .ts_ms = context_.ts_ms,
                                         .role = event.role,
                                         .kind = event.kind,
                                         .text = event.text,
                                         .model = event.in_message ? context_.model : std::nullopt,
                                         .token_json = event.in_message ? TextView(token_json_) : std::nullopt,
                                         .event_uid = event.uid,
                                         .facts = event.facts ? &*event.facts : nullptr,
                                         .request_id = context_.request_id,
                                         .provider_message_id = context_.provider_message_id,
                                         .stop_reason = context_.stop_reason,
                                         .agent_version = context_.agent_version,
                                         .is_sidechain = context_.is_sidechain,
                                         .is_meta = context_.is_meta,
                                         .raw_kind = event.raw_kind,
                                         .control_kind = event.control_kind,
                                         .record_token_json = record_token_json_});
  }

  Result<void> operator()(const Marker& marker) {
    // The marker's own parent wins, and the record's is used only if the marker has none.
    TRY(upsert_session_marker(store_, {.session = session_,
                                       .marker_uid = marker.uid,
                                       .ts_ms = known_time(context_.ts_ms),
                                       .message_id = context_.key,
                                       .parent_id = first_present(marker.parent_id, context_.parent_id),
                                       .kind = marker.kind,
                                       .subkind = marker.subkind,
                                       .text = marker.text,
                                       .payload_json = marker.payload_json}));
    return {};
  }

  Result<void> operator()(const SlashCommandMarker& command) {
    // Key, time and parent come from the command, because the record being written may be a later
    // one that completes it. With the invocation key "abc" the uid is "abc:slash_command" from
    // either record, so both reach one marker.
    TRY(upsert_session_marker(store_, {.session = session_,
                                       .marker_uid = command.invocation_key + ":slash_command",
                                       .ts_ms = known_time(command.ts_ms),
                                       .message_id = command.invocation_key,
                                       .parent_id = command.parent_id,
                                       .kind = "slash_command",
                                       .payload_json = command.payload_json}));
    return {};
  }

  Result<void> operator()(const ToolCall& call) {
    TRY(upsert_tool_call(store_, {.session = session_,
                                  .message_id = context_.key,
                                  .tool_use_id = call.id,
                                  .ts_ms = context_.ts_ms,
                                  .name = call.name,
                                  .target = call.target,
                                  .args_json = call.args_json}));
    // A call by another tool, or one without a target, ends with its tool call row. The file edit
    // repeats the call's id, which ties the two rows together.
    if (!is_edit_tool_name(call.name) || !call.target) return {};
    return upsert_file_edit(store_, {.session = session_,
                                     .message_id = context_.key,
                                     .tool_use_id = call.id,
                                     .ts_ms = context_.ts_ms,
                                     .git_branch = context_.git_branch,
                                     .cwd = context_.cwd,
                                     .file_path = *call.target,
                                     .tool_name = call.name});
  }

  Result<void> operator()(const ToolCallOutcome& outcome) {
    // A result that says nothing must not clear a failure: after an error, a silent result leaves
    // the call failed, while one with is_error false sets it to that.
    if (!outcome.is_error) return settle_tool_call_success(store_, session_, outcome.id);
    return set_tool_call_error(store_, session_, outcome.id, *outcome.is_error);
  }

  Result<void> operator()(const EditOutcome& outcome) {
    // Describes the record that brought the outcome; the fields left out keep their defaults, and
    // the outcome itself is passed beside it.
    const FileEditRow origin{.session = session_,
                             .message_id = context_.key,
                             .ts_ms = context_.ts_ms,
                             .git_branch = context_.git_branch,
                             .cwd = context_.cwd};
    return apply_edit_outcome(store_, origin, outcome);
  }

 private:
  // Searches by the provider's message id, not the record's key, because the placeholder may have
  // come with another record of the same message. Thinking that has text is kept.
  Result<void> retire_local_claude_thinking() {
    return retire_events(
        "source = 'claude' AND session_id = ?1 AND provider_message_id = ?2 AND role = 'assistant' "
        "AND kind = 'thinking' AND text = ''",
        *context_.provider_message_id);
  }

  /// In `condition`, ?1 is the session and ?2 is `id`.
  Result<void> retire_events(std::string_view condition, std::string_view id) {
    // The order of the two values must match ?1 and ?2 in each condition.
    TRY(drop_location_rows(store_, "session_events", condition, {context_.session_id, id}));
    return {};
  }

  sql::Connection& store_;
  const RecordRows& rows_;
  // Members are initialized in the order of declaration: this needs rows_, and session_ and
  // token_json_ need this, so they must not be reordered.
  const ClaudeRecordContext& context_ = rows_.context;
  const SessionKey session_{SOURCE, context_.session_id};
  /// The usage of the whole message, and the record's own where that differs.
  std::optional<std::string> token_json_ = context_.usage;
  TextView record_token_json_;
};

}  // namespace

Result<void> write_record_rows(sql::Connection& store, const RecordRows& rows) {
  RecordWriter writer(store, rows);
  // The same writer visits all changes, which is how usage set by one reaches the next. The first
  // error ends the loop with the earlier changes already applied, so undoing them is up to the
  // caller's transaction.
  for (const RowChange& change : rows.changes) TRY(std::visit(writer, change));
  return {};
}

}  // namespace zarvick::claude
