/*
 * Turns a checked Cline document into rows for events, tool calls, markers and the session
 * summary. Times are settled for all messages first; then each message fills a template event that
 * its blocks copy and complete by type. After the blocks, the message's spoken text goes to the
 * prompts or the summary, and a marker records a time that is not its own. The first error ends
 * the import of the document.
 */
#include <algorithm>

#include "providers/cline/plugin.h"
#include "providers/cline/projection.h"
#include "providers/cline/prompts.h"
#include "providers/kit/content_blocks.h"

namespace zarvick::cline {
namespace {

constexpr size_t MAX_TARGET_BYTES = 4096;

// Prose of users loses its input wrapper before it is bounded, so that the stored text and its
// size are those of what was typed.
void add_prose(kit::SessionRows& rows, SessionEventRow event, EventKind kind, const json::Value& prose) {
  auto said = prose.string().value_or("");
  if (event.role == Role::User) said = typed_text(said);
  const auto text = visible_text(said);
  event.kind = kind;
  event.text = text;
  rows.add_event(event);
}

Result<void> add_call(kit::SessionRows& rows, SessionEventRow event, const json::Value& block) {
  const auto id = TRY(FIELDS.required_text(block, "id"));
  const auto name = TRY(FIELDS.required_text(block, "name"));
  const auto target = block["input"]["file_path"].string();
  // A path of more than 4096 bytes is left out rather than cut, since a cut path would name
  // something else.
  rows.add_tool_call({.message_id = event.message_id,
                      .tool_use_id = id,
                      .ts_ms = event.ts_ms,
                      .name = name,
                      .target = target && target->size() <= MAX_TARGET_BYTES ? target : std::nullopt,
                      .args_json = tool_input_json(block)});
  const auto text = tool_use_payload(block);
  event.text = text;
  // The event carries the same ID as the call row, which ties the two together.
  rows.add_tool_use(event, id);
  return {};
}

Result<void> add_result(kit::SessionRows& rows, SessionEventRow event, const json::Value& block) {
  const auto id = TRY(FIELDS.required_text(block, "tool_use_id"));
  const auto is_error = block["is_error"].boolean();
  auto facts = kit::flagged_result_facts(block["content"], id, is_error);
  facts.event_source = "tool_result";
  const auto text = tool_result_text(block["content"]);
  event.text = text;
  rows.add_tool_result(event, facts);
  // Passes the outcome on to the call with this ID. Where the block has no "is_error", the outcome
  // stays unset instead of becoming a success.
  rows.settle_tool_call(id, is_error);
  return {};
}

// Takes the event by value: the uid, kind and text set for one block do not leak into the next.
// The uid comes from the message ID and the block's position, so it stays the same when an
// unchanged document is read again.
Result<void> add_block(kit::SessionRows& rows, SessionEventRow event, size_t index, const json::Value& block) {
  const auto uid = kit::block_uid(event.message_id, index);
  event.event_uid = uid;
  const auto& type = block["type"];
  if (type == "tool_use") return add_call(rows, event, block);
  if (type == "tool_result") return add_result(rows, event, block);
  if (type == "text") {
    add_prose(rows, event, EventKind::Text, block["text"]);
  } else if (type == "thinking") {
    add_prose(rows, event, EventKind::Thinking, block["thinking"]);
  } else {
    kit::add_unknown_block(rows, event, index, block);
  }
  return {};
}

/// What is known of a message besides its blocks.
struct Note {
  // Keeps the markers of one message apart: for message "m1" they are "m1:metrics" and
  // "m1:timestamp".
  std::string_view uid_suffix;
  std::string_view kind;
  TextView subkind;
};

constexpr Note METRICS{"metrics", "usage_snapshot", "terminal_metrics"};
constexpr Note BORROWED_TIME{"timestamp", "timestamp_provenance", std::nullopt};

void add_note(kit::SessionRows& rows, const SessionEventRow& message, const Note& note, const json::Value& payload) {
  rows.add_marker({.marker_uid = fmt::format("{}:{}", message.message_id, note.uid_suffix),
                   .ts_ms = message.ts_ms,
                   .message_id = message.message_id,
                   .kind = note.kind,
                   .subkind = note.subkind},
                  payload);
}

void add_spoken_text(kit::SessionRows& rows, const SessionEventRow& message, std::string_view text) {
  // A blank message, such as one with just tool calls, must not replace the last thing the
  // assistant said.
  if (is_blank(text)) return;
  if (message.role == Role::User) {
    add_supported_prompt(rows, message.message_id, message.ts_ms, visible_text(text));
  } else {
    // Overwritten by each later answer, so the last one in document order remains.
    rows.summary.last_assistant_text = visible_text(text);
  }
}

Result<void> add_message(kit::SessionRows& rows, const json::Value& message, MessageTime time) {
  const auto id = TRY(FIELDS.required_text(message, "id"));
  // The parser admits just "user" and "assistant", so what is not the one is the other.
  const auto role = message["role"] == "user" ? Role::User : Role::Assistant;
  const SessionEventRow event{.message_id = id,
                              .ts_ms = time.ms,
                              .role = role,
                              .model = message["modelInfo"]["id"].string(),
                              .provider = message["modelInfo"]["provider"].string(),
                              .raw_kind = message["role"].string()};
  if (message["metrics"].is_present()) add_note(rows, event, METRICS, message["metrics"]);
  const auto blocks = message["content"].items();
  for (size_t index = 0; index < blocks.size(); ++index) TRY(add_block(rows, event, index, blocks[index]));
  add_spoken_text(rows, event,
                  role == Role::User ? user_text(message["content"]) : kit::content_text(message["content"]));
  // For a message that took its time from the next one, the payload is {"basis":
  // "next_assistant_ts"}.
  if (time.basis != TimeBasis::Native) {
    add_note(rows, event, BORROWED_TIME, json::Object{{"basis", name_of(time.basis)}});
  }
  return {};
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& document, kit::SessionRows& rows) const {
  const auto messages = document["messages"].items();
  const auto updated_at = TRY(updated_at_ms(document));
  const auto times = message_times(messages, updated_at);
  int64_t last_activity = updated_at;
  for (size_t index = 0; index < messages.size(); ++index) {
    TRY(add_message(rows, messages[index], times[index]));
    // The latest time may belong to a message in the middle: with an update time of 500 and times
    // 100, 900 and 300, the last activity is 900.
    last_activity = std::max(last_activity, times[index].ms);
  }
  rows.summary.activity = {times.empty() ? updated_at : times.front().ms, last_activity};
  rows.summary.first_prompt = first_prompt(messages);
  return {};
}

}  // namespace zarvick::cline
