/*
 * Turns one transcript record into the row changes that it causes: events, markers, prompts and
 * retirements of earlier rows. The session is settled first; a record that names none itself
 * becomes a single marker, while the others go through a normalizer that lives for one record. The
 * fold state carries cache counts, slash commands and tool results from record to record, so
 * records must be passed in transcript order with the same state. Inside the normalizer, the
 * prompt step classifies the text before the content step writes it, and the slash command step
 * needs the results of both.
 */
#include "providers/claude/normalize.h"

#include <algorithm>

#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "json/timestamp.h"
#include "json/write.h"
#include "providers/claude/control_text.h"
#include "providers/claude/format.h"
#include "providers/claude/markers.h"
#include "providers/claude/tools.h"

namespace zarvick::claude {
namespace {

ClaudeRecordContext record_context(const TranscriptRecord& source, std::string_view session_id, std::string_view stem) {
  const json::Value& record = source.value;
  const json::Value& message = record_message(record);
  // A record without a readable time gets 0. The request id prefers a non-blank value in either
  // spelling, so a blank requestId does not hide a filled request_id; only when both fail is the
  // value taken unfiltered.
  return {
      .session_id = session_id,
      .key = claude_record_key(record, source.line, stem),
      .ts_ms = json_timestamp_ms(record).value_or(0),
      .parent_id = record["parentUuid"].string(),
      .cwd = record["cwd"].string(),
      .git_branch = record["gitBranch"].string(),
      .model = message["model"].string(),
      .usage = message["usage"].is_present() ? std::optional(json::to_text(message["usage"])) : std::nullopt,
      .request_id = first_present(non_blank(record["requestId"].string()), non_blank(record["request_id"].string()),
                                  record.first_of({"requestId", "request_id"}).string()),
      .provider_message_id = non_blank(message["id"].string()),
      .stop_reason = message["stop_reason"].string(),
      .agent_version = record.first_of({"version", "sourceVersion"}).string(),
      .is_sidechain = record["isSidechain"].boolean(),
      .is_meta = record["isMeta"].boolean(),
  };
}

// Prompts, joins, retirements and disownments do not count, so a record that yields nothing else
// still gets an unknown-record marker.
bool adds_row(const RowChange& change) {
  return std::holds_alternative<Event>(change) || std::holds_alternative<Marker>(change);
}

/// Works out the rows of one record that has a session.
class RecordNormalizer {
 public:
  RecordNormalizer(const TranscriptRecord& record, RecordRows& rows, RecordFoldState& state)
      : record_(record.value), trailing_empty_(record.trailing_empty), rows_(rows), state_(state) {}

  void run() {
    // Returning here keeps a synthetic reply from touching the session's cache count or joining a
    // message.
    if (is_assistant_ && is_synthetic_message(record_)) return add_local_notice();
    // Must precede the marker, which then sees this reply's own cache count; for other records it
    // sees the count of the latest main reply.
    if (is_assistant_) note_assistant_message();
    if (auto marker = claude_marker_spec(record_, context_.key, cached_tokens())) rows_.add(std::move(*marker));
    if (record_["type"] == "system") return add_subagent_notification(rows_, record_, state_.tool_results);

    // Settles the control kind and whether reminders are split, both of which add_text reads, so
    // it has to run before add_content.
    if (record_role(record_) == "user" && !is_sidechain(record_)) add_prompt();
    add_content();
    add_slash_command();
    if (std::ranges::none_of(rows_.changes, adds_row)) {
      rows_.add(unknown_record_marker(context_.key, non_empty(record_["type"].string())));
    }
  }

 private:
  void add_local_notice() {
    rows_.add(RetireAsNotice{});
    rows_.add(local_notice_marker(record_, context_.key));
  }

  void note_assistant_message() {
    if (context_.provider_message_id) rows_.add(JoinMessage{.has_content = !message_has_no_content(record_)});
    // A sidechain's requests have their own cache use, which must not replace the main
    // conversation's count.
    if (is_sidechain(record_)) return;
    const std::string session_id(context_.session_id);
    if (const auto tokens = record_message(record_)["usage"]["cache_read_input_tokens"].integer()) {
      state_.cache_reads[session_id] = *tokens;
    } else {
      // A reply without a count clears the old one: after 12000 and then a reply with none,
      // cached_tokens answers absent, not 12000.
      state_.cache_reads.erase(session_id);
    }
  }

  std::optional<int64_t> cached_tokens() const {
    const auto entry = state_.cache_reads.find(context_.session_id);
    return entry == state_.cache_reads.end() ? std::nullopt : std::optional(entry->second);
  }

  void add_prompt() {
    rows_.add(RetireReminders{});
    user_text_ = json_string_text(content_);
    // The control kind is judged on the text without its reminders, so that an attached reminder
    // does not decide it.
    std::string prompt = split_system_reminder(user_text_).visible;
    control_kind_ = control_kind_of_record(record_, prompt);
    splits_reminders_ = !control_kind_;
    if (control_kind_) prompt.clear();
    // Plain text yields only a Prompt and control text only a NoPrompt. A question with a reminder
    // attached yields both: NoPrompt with the whole text, then Prompt with the visible part. Empty
    // text yields neither.
    if (user_text_ != prompt) rows_.add(NoPrompt{user_text_});
    if (!prompt.empty()) rows_.add(Prompt{std::move(prompt)});
  }

  void add_content() {
    // A plain string takes position 0, the same uid that the first block of a list would have.
    if (const TextView text = content_.string()) add_text(*text, fmt::format("{}:0", context_.key));
    size_t index = 0;
    // The index advances for blocks that yield no event too, so a uid depends only on the block's
    // position.
    for (const json::Value& block : content_.items()) add_block(block, fmt::format("{}:{}", context_.key, index++));
  }

  void add_block(const json::Value& block, std::string uid) {
    const std::string_view type = block["type"].string().value_or("");
    if (type == "text") return add_text(block["text"].string().value_or(""), uid);
    if (type == "thinking") return add_thinking(block, std::move(uid));
    if (type == "tool_use") return add_tool_use(rows_, block, std::move(uid));
    if (type == "tool_result") return add_tool_result(rows_, record_, block, std::move(uid), state_.tool_results);
    // An unknown block is recorded by its type and serialized size; its content is not kept.
    rows_.add(Marker{.uid = uid + ":block",
                     .kind = "unsupported_block",
                     .subkind = type,
                     .payload_json = fields_object_json({{"bytes", json::to_text(block).size()},
                                                         {"has_signature", block["signature"].is_present()}})});
  }

  void add_text(std::string_view text, const std::string& uid) {
    // When splitting is off, the empty SplitText has no reminders, so the text goes on whole under
    // its control kind.
    const SplitText split = splits_reminders_ ? split_system_reminder(text) : SplitText();
    if (split.reminders.empty()) return add_text_event(text, uid, control_kind_);
    // Text made up of reminders alone leaves no event under the plain uid, so one stored there
    // earlier has to go.
    if (split.visible.empty()) rows_.add(RetireEvent{uid});
    add_text_event(split.visible, uid, std::nullopt);
    size_t index = 0;
    // With key k, a string holding visible text and two reminders becomes k:0, k:0:reminder:0 and
    // k:0:reminder:1.
    for (const std::string_view reminder : split.reminders) {
      add_text_event(reminder, fmt::format("{}:reminder:{}", uid, index++), ControlKind::SystemReminder);
    }
  }

  void add_text_event(std::string_view text, const std::string& uid, std::optional<ControlKind> control_kind) {
    if (is_blank(text)) return;
    // Set after the blank check, so it always names an event that was really added.
    if (!first_text_uid_) first_text_uid_ = uid;
    rows_.add(Event{.uid = uid,
                    .role = is_assistant_ ? Role::Assistant : Role::User,
                    .kind = EventKind::Text,
                    .text = std::string(text),
                    .control_kind = control_kind});
  }

  void add_thinking(const json::Value& block, std::string uid) {
    const TextView text = non_blank(thinking_text(block));
    // Comes before the event because that moves the uid away. The marker is added even when no
    // thinking text is left to show.
    if (const TextView signature = block["signature"].string()) add_signature_marker(*signature, !text, uid);
    // An empty event keeps the usage of a message that has nothing else; content that follows later retires it.
    if (!text && !trailing_empty_) return;
    rows_.add(Event{.uid = std::move(uid),
                    .role = Role::Assistant,
                    .kind = EventKind::Thinking,
                    .text = std::string(text.value_or(""))});
  }

  /// Where the thinking was withheld there may be no event, so the marker names the request itself.
  void add_signature_marker(std::string_view signature, bool withheld, const std::string& uid) {
    const auto id = [&](TextView text) { return short_text_or_none(withheld ? text : std::nullopt); };
    rows_.add(Marker{.uid = uid + ":signature",
                     .kind = "unsupported_block",
                     .subkind = "thinking_signature",
                     .payload_json = fields_object_json({{"bytes", signature.size()},
                                                         {"has_signature", true},
                                                         {"request_id", id(context_.request_id)},
                                                         {"provider_message_id", id(context_.provider_message_id)}})});
  }

  void add_slash_command() {
    // A control kind is set only for main-conversation user records, and without a text event
    // there is no uid for the markers to refer to.
    if (!control_kind_ || !first_text_uid_) return;
    const ControlEvent event{.record = record_,
                             .session_id = context_.session_id,
                             .uuid = context_.key,
                             .event_uid = *first_text_uid_,
                             .text = user_text_,
                             .ts_ms = context_.ts_ms,
                             .kind = *control_kind_};
    if (auto marker = claude_slash_command_markers(state_.slash_commands, event)) rows_.add(std::move(*marker));
  }

  const json::Value& record_;
  const bool trailing_empty_;
  RecordRows& rows_;
  RecordFoldState& state_;
  // Refers into the caller's rows, so these must stay in place while the normalizer runs. Members
  // initialize in declaration order: rows_ has to stay above this one, and record_ above content_
  // and is_assistant_.
  const ClaudeRecordContext& context_ = rows_.context;
  const json::Value& content_ = record_message(record_)["content"];
  const bool is_assistant_ = record_role(record_) == "assistant";

  // Only a user record of the main conversation has these.
  std::string user_text_;
  std::optional<ControlKind> control_kind_;
  bool splits_reminders_ = false;

  std::optional<std::string> first_text_uid_;
};

/// A record that names no session, such as a summary, is only ever a marker.
Marker standalone_marker(const json::Value& record, std::string_view key) {
  // No cache count is passed, since counts are kept by session and this record names none.
  auto marker = claude_marker_spec(record, key, std::nullopt);
  return marker ? std::move(*marker) : unknown_record_marker(key, record["type"].string());
}

Disown disown(const json::Value& record, std::string_view session_id, std::string_view stem) {
  // A record with neither id has a key built from the stem, so its rows under the other session
  // can only be found by that prefix.
  const bool has_id = record["uuid"].is_string() || record_message(record)["id"].is_string();
  return {.session_id = session_id, .numbered_prefix = has_id ? std::nullopt : TextView(stem)};
}

}  // namespace

RecordRows claude_record_to_rows(const TranscriptRecord& record, const TranscriptContext& transcript,
                                 RecordFoldState& state) {
  const TextView named_session = record_session_id(record.value);
  // The attributed session wins over the record's own: with A attributed and S named, the rows go
  // to A and S is told to disown them.
  const TextView session =
      first_present(transcript.attributed_session_id, named_session, transcript.fallback_session_id);
  if (!session) return {};
  RecordRows rows{.context = record_context(record, *session, transcript.stem)};
  // Tests the record's own name, not the chosen session, so a record placed by attribution or
  // fallback never reaches the fold state.
  if (!named_session) {
    rows.add(standalone_marker(record.value, rows.context.key));
    return rows;
  }
  if (session != named_session) rows.add(disown(record.value, *named_session, transcript.stem));
  RecordNormalizer(record, rows, state).run();
  return rows;
}

}  // namespace zarvick::claude
