/*
 * Stores what a rollout says as session events: user messages with their images, assistant answers
 * and thinking. Records must arrive in file order, because a message can appear both as an event
 * and as a response item, and copies are recognised by being neighbours. The last user message is
 * carried in the fold state, the last answer and the recent thinking in members, and the store is
 * asked where these are not enough. Prompts and answers also feed the summary that the caller
 * reads at the end.
 */
#include "providers/codex/rollout/messages.h"

#include <algorithm>

#include "base/hash.h"
#include "ingest/content_text.h"

namespace zarvick::codex {
namespace {

bool is_image(const json::Value& part) { return part["type"] == "input_image"; }

// The name for an event is the one that `image_anchor` looks up on the line before, so the two
// must stay the same.
std::string user_message_uid(const RolloutRecord& record) {
  return record.uid(record.type == "response_item" ? "response_item_user_message" : "user_message");
}

/// The message id and the time of a message's event.
using MessageAnchor = std::pair<std::string, int64_t>;

// An empty id counts as none, and the uid built from the record takes its place.
MessageAnchor own_anchor(const RolloutRecord& record) {
  return {owned(non_empty(record.payload["id"].string())).value_or(user_message_uid(record)), record.ts_ms};
}

/// Images come with the response item, whose text may have been stored from the line before.
Result<MessageAnchor> image_anchor(RecordRows& rows, const RolloutRecord& record,
                                   const std::optional<MessageCopy>& message) {
  const std::string text_uid = line_uid(std::max<uint64_t>(record.line, 1) - 1, "user_message");
  // Without a text there is nothing to match, and a row listed in `earlier` is not relied on as
  // the message's text.
  if (!message || rows.earlier.holds_event(text_uid)) return own_anchor(record);
  // The text has to be equal as well, so that images do not end up with a different message that
  // happens to stand on the line before.
  const auto stored = TRY(rows.store.find<MessageAnchor>(
      "SELECT message_id, ts_ms FROM session_events "
      "WHERE source = 'codex' AND session_id = ? AND event_uid = ? AND text = ? AND message_id IS NOT NULL",
      rows.meta.session_id, text_uid, message->text));
  return stored.value_or(own_anchor(record));
}

}  // namespace

Result<Messages::Outcome> Messages::write(const RolloutRecord& record) {
  auto from_user = codex_user_message(record);
  // Images are written before the check for twins, since the item that carries them may be dropped
  // below as the second copy of its text.
  if (record.is_message_of("user")) TRY(write_images(record, from_user));
  // Every record clears the remembered message, so a record between two equal prompts keeps both
  // of them.
  const auto previous = std::exchange(rows_.state.previous_human_message, std::nullopt);
  if (from_user) {
    // The dropped copy is not remembered. If a prompt is repeated as event, item, event, item, the
    // third record is therefore written again and the fourth dropped.
    if (previous && previous->is_twin_of(*from_user)) return Outcome::Duplicate;
    return write_user_message(record, rows_.state.previous_human_message.emplace(std::move(*from_user)));
  }

  if (auto answer = codex_assistant_text(record)) return write_assistant_message(record, std::move(*answer));
  if (record.is_event("agent_reasoning")) return write_reasoning(record);
  if (record.is_item("reasoning")) return write_reasoning_summary(record);
  // An assistant message without a usable text is still output of the model, though it leaves no
  // event.
  rows_.state.saw_model_output |= record.is_message_of("assistant") || record.is_item("reasoning");
  return Outcome::NoMessage;
}

// Only the summary changes here, and a missing or empty text leaves the answer found so far in
// place.
void Messages::note_last_agent_message(const json::Value& payload) {
  if (auto text = non_empty_owned_text(payload["last_agent_message"].string())) {
    summary_.last_assistant_text = std::move(text);
  }
}

Result<void> Messages::write_images(const RolloutRecord& record, const std::optional<MessageCopy>& message) {
  const auto parts = record.payload["content"].items();
  if (std::ranges::none_of(parts, is_image)) return {};
  const MessageAnchor anchor = TRY(image_anchor(rows_, record, message));
  // The index counts all parts and not just images, so a text followed by two images gives
  // "input_image:1" and "input_image:2".
  for (size_t index = 0; index < parts.size(); ++index) {
    if (!is_image(parts[index])) continue;
    TRY(rows_.add_event({.message_id = anchor.first,
                         .ts_ms = anchor.second,
                         .role = Role::User,
                         .text = attached_image_text(parts[index]),
                         .event_uid = record.uid(fmt::format("input_image:{}", index)),
                         .raw_kind = "input_image",
                         .control_kind = message ? user_control_kind(message->text) : std::nullopt}));
  }
  // The line has rows now, even if its text was no message, so an "unknown" marker would be wrong
  // for it.
  return rows_.drop_unknown_marker(record.line);
}

Result<Messages::Outcome> Messages::write_user_message(const RolloutRecord& record, const MessageCopy& message) {
  const auto control_kind = user_control_kind(message.text);
  TRY(rows_.add_event({.message_id = own_anchor(record).first,
                       .ts_ms = record.ts_ms,
                       .role = Role::User,
                       .text = message.text,
                       .event_uid = user_message_uid(record),
                       .control_kind = control_kind}));
  // A message with a control kind is stored as an event, but it is neither counted as a prompt nor
  // offered as the session's first one.
  TRY(control_kind ? rows_.drop_unknown_marker(record.line) : write_prompt(message.text, record.ts_ms));
  return Outcome::Written;
}

Result<void> Messages::write_prompt(std::string_view prompt, int64_t ts_ms) {
  // Nobody typed what a subagent is told.
  if (rows_.meta.names_parent()) return {};
  // The first prompt of the read wins. The history below gets each prompt as it was written, not
  // the normalized text.
  if (!summary_.first_prompt) summary_.first_prompt = normalized_text(prompt);
  summary_.prompts_added += TRY(insert_history_prompt(rows_.store, {.source = SOURCE,
                                                                    .session_id = rows_.meta.session_id,
                                                                    .project = rows_.meta.cwd,
                                                                    .prompt = prompt,
                                                                    .prompt_hash = prompt_hash(prompt),
                                                                    .timestamp_ms = ts_ms}));
  return {};
}

Result<bool> Messages::is_assistant_duplicate(const RolloutRecord& record, const MessageCopy& message) {
  if (previous_answer_ && previous_answer_line_ + 1 == record.line && previous_answer_->is_twin_of(message)) {
    return true;
  }
  const std::string event_uid = line_uid(record.line + 1, "agent_message");
  if (!message.from_response_item || rows_.earlier.holds_event(event_uid)) return false;
  // An older fold kept the event's copy even where it comes second.
  return rows_.store.has_row(
      "SELECT 1 FROM session_events WHERE source = 'codex' AND session_id = ? AND event_uid = ? "
      "AND role = 'assistant' AND kind = 'text' AND text = ?",
      rows_.meta.session_id, event_uid, message.text);
}

Result<Messages::Outcome> Messages::write_assistant_message(const RolloutRecord& record, MessageCopy message) {
  // This comes before any change, so a duplicate touches neither the summary nor the remembered
  // answer.
  if (TRY(is_assistant_duplicate(record, message))) return Outcome::Duplicate;
  const std::string uid = record.uid(message.from_response_item ? "response_item_assistant_message" : "agent_message");
  TRY(rows_.add_model_event({.message_id = uid,
                             .ts_ms = record.ts_ms,
                             .text = message.text,
                             .event_uid = uid,
                             .provider_message_id = record.payload["id"].string()}));
  rows_.state.saw_model_output = true;
  summary_.last_assistant_text = normalized_text(message.text);
  // The text is moved out only after its last use above. The line must be set together with it, as
  // `is_assistant_duplicate` reads the two as a pair.
  previous_answer_ = std::move(message);
  previous_answer_line_ = record.line;
  return Outcome::Written;
}

Result<bool> Messages::is_thinking_twin(std::string_view uid, std::string_view text) {
  // Thinking is written only after this check, so the first one sees the store as it was before the read.
  if (!holds_only_own_thinking_) {
    // Asked once per read. Rows listed in `earlier` do not count as foreign thinking.
    holds_only_own_thinking_ = !TRY(rows_.store.has_row(
        "SELECT 1 FROM session_events WHERE source = 'codex' AND session_id = ? AND kind = 'thinking' "
        "AND event_uid NOT IN (SELECT value FROM json_each(?)) LIMIT 1",
        rows_.meta.session_id, rows_.earlier.events_text()));
  }
  if (*holds_only_own_thinking_) return has_own_thinking_twin(uid, text);
  // The slower way, for a session with thinking from elsewhere. The record's own uid is left out,
  // or a row that is written again would pass as its own twin.
  const auto twins = TRY(rows_.store.all<std::string>(
      "SELECT event_uid FROM session_events WHERE source = 'codex' AND session_id = ? AND kind = 'thinking' "
      "AND request_span = ? AND text = ? AND event_uid <> ?",
      rows_.meta.session_id, std::to_string(rows_.state.request_span), text, uid));
  return std::ranges::any_of(twins, [&](const std::string& twin) { return !rows_.earlier.holds_event(twin); });
}

/// A span only grows during a read, so a thinking of the current span was written in it since the span began. The
/// store still decides, as a row may have been withdrawn or written again since.
Result<bool> Messages::has_own_thinking_twin(std::string_view uid, std::string_view text) {
  // The remembered uids belong to one span, and equal thinking in different spans is kept twice.
  if (own_thinking_span_ != rows_.state.request_span) return false;
  // The hash only narrows the candidates. Two texts may share one, which is why the query compares
  // the text itself.
  const auto written = own_thinking_.find(fnv1a(text));
  if (written == own_thinking_.end()) return false;
  for (const std::string& candidate : written->second) {
    if (candidate == uid) continue;
    if (TRY(rows_.store.has_row("SELECT 1 FROM session_events WHERE source = 'codex' AND session_id = ? "
                                "AND event_uid = ? AND kind = 'thinking' AND request_span = ? AND text = ?",
                                rows_.meta.session_id, candidate, std::to_string(own_thinking_span_), text))) {
      return true;
    }
  }
  return false;
}

void Messages::note_thinking(std::string uid, std::string_view text) {
  // A new span drops the uids of the last one, which also keeps the map small during a long read.
  if (own_thinking_span_ != rows_.state.request_span) {
    own_thinking_.clear();
    own_thinking_span_ = rows_.state.request_span;
  }
  own_thinking_[fnv1a(text)].push_back(std::move(uid));
}

Result<Messages::Outcome> Messages::write_reasoning(const RolloutRecord& record) {
  const TextView text = trimmed_non_empty(record.payload["text"].string());
  if (!text) return Outcome::NoMessage;
  const std::string uid = record.uid("agent_reasoning");
  // Where a reasoning item carries the summary too, the two are one thinking.
  if (TRY(is_thinking_twin(uid, *text))) return Outcome::Duplicate;
  TRY(rows_.add_model_event(
      {.message_id = uid, .ts_ms = record.ts_ms, .kind = EventKind::Thinking, .text = text, .event_uid = uid}));
  // Noted only once the event is written, so that a failed write leaves no candidate behind.
  note_thinking(uid, *text);
  rows_.state.saw_model_output = true;
  return Outcome::Written;
}

/// A reasoning item keeps its summary readable beside the encrypted reasoning; newer clients send no event for it.
Result<Messages::Outcome> Messages::write_reasoning_summary(const RolloutRecord& record) {
  // Set before the summary is looked at, since an item with nothing but encrypted reasoning is
  // output too.
  rows_.state.saw_model_output = true;
  const auto parts = record.payload["summary"].items();
  // One stored part is enough for Written. If all parts are twins or blank the result is
  // NoMessage, not Duplicate.
  Outcome outcome = Outcome::NoMessage;
  for (size_t index = 0; index < parts.size(); ++index) {
    const TextView text = trimmed_non_empty(parts[index]["text"].string());
    if (parts[index]["type"] != "summary_text" || !text) continue;
    // The position in the summary keeps the parts of one item apart, and skipped parts still use
    // up their number.
    const std::string uid = record.uid(fmt::format("reasoning_summary:{}", index));
    if (TRY(is_thinking_twin(uid, *text))) continue;
    // The item's id is how a thread database's copy of it knows it.
    TRY(rows_.add_model_event({.message_id = uid,
                               .ts_ms = record.ts_ms,
                               .kind = EventKind::Thinking,
                               .text = text,
                               .event_uid = uid,
                               .provider_message_id = record.payload["id"].string()}));
    note_thinking(uid, *text);
    outcome = Outcome::Written;
  }
  return outcome;
}

}  // namespace zarvick::codex
