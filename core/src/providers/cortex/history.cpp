/*
 * Turns a history, from the sidecar's lines or from an array in the metadata, into canonical
 * records of one shape. Flat lines are first folded into messages, then superseded copies are
 * dropped, the content blocks are rewritten, and missing times are filled in. Folding has to come
 * before the copies are dropped: the lines of one flat message share its id, and all but the last
 * would be lost.
 */
#include "providers/cortex/history.h"

#include <algorithm>
#include <unordered_map>

#include "providers/cortex/format.h"
#include "providers/kit/jsonl.h"

namespace zarvick::cortex {
namespace {

// The last line may still be in the middle of being written, so when incomplete it is set aside
// and is no error.
constexpr kit::LinePolicy LINES{kit::BlankLines::Empty, kit::LastLine::Deferred,
                                "CORTEX_INVALID_RECORD: complete JSONL line"};

Result<json::Array> sidecar_lines(std::string_view sidecar) {
  const auto require_object = [](const json::Value& line, const kit::Jsonl&) -> Result<void> {
    if (line.is_object()) return {};
    return LABEL.invalid_record("object expected");
  };
  auto lines = TRY(kit::parse_jsonl(sidecar, LINES, require_object));
  // An empty sidecar, or one with just an unfinished line, is a history that has yet to begin.
  // Content that is complete but holds no record, such as blank lines alone, is an error.
  if (lines.records.empty() && !sidecar.empty() && !lines.partial) return LABEL.fail("EMPTY_HISTORY");
  return std::move(lines.records);
}

Result<json::Array> legacy_array(const json::Value& metadata) {
  // An array under "history" wins even when it is empty; "messages" is not tried then.
  const auto* messages = metadata[metadata["history"].is_array() ? "history" : "messages"].array();
  if (!messages) return LABEL.fail("MISSING_HISTORY: neither sidecar nor legacy array");
  if (messages->empty()) return LABEL.fail("EMPTY_HISTORY");
  return *messages;
}

bool is_flat(const json::Value& line) { return line["message_id"].is_string() || line["transcript_format"] == "flat"; }

/// A line without an array of blocks adds nothing.
Result<void> append_blocks(json::Value& message, const json::Value& line) {
  if (!line["content"].is_array()) return {};
  // The message took its content from its first line, which may have had no array to append to.
  if (!message["content"].is_array()) return fail("flat content");
  auto& blocks = *message.object()->find("content")->array();
  for (const auto& block : line["content"].items()) blocks.push_back(block);
  return {};
}

/// A line continues the message before it when it has that id and role, and a later block.
Result<json::Array> fold_flat_lines(json::Array lines) {
  // Lines are compared with the one directly before. Indexes 0, 1, 2 under one id and role become
  // one message; a further 0 starts a new message, a later copy that then supersedes the first.
  json::Array messages;
  std::optional<int64_t> previous_index;
  for (auto& line : lines) {
    json::Value id = TRY(FIELDS.required_text(line, "message_id"));
    json::Value role = first_present(line["source_role"].string(), line["role"].string());
    if (!role.is_string()) return LABEL.invalid_record("flat role");
    const auto index = line["content_block_index"].integer();
    // A line without an index compares as less than one with an index, so it starts a new message.
    // A previous index also proves that there is a last message to look at.
    if (previous_index && index > previous_index && messages.back()["id"] == id && messages.back()["role"] == role) {
      TRY(append_blocks(messages.back(), line));
    } else {
      // The line itself becomes the message, under the field names that lines of the other variant
      // have from the start.
      line.object()->set("id", std::move(id));
      line.object()->set("role", std::move(role));
      messages.push_back(std::move(line));
    }
    // Set even when absent, so the line after one without an index starts a new message as well.
    previous_index = index;
  }
  return messages;
}

Result<json::Array> native_messages(json::Array lines) {
  // An empty list passes here unchanged.
  if (std::ranges::none_of(lines, is_flat)) return lines;
  if (!std::ranges::all_of(lines, is_flat)) return LABEL.fail("UNSUPPORTED_SCHEMA: mixed history variants");
  return fold_flat_lines(std::move(lines));
}

json::Value canonical_text(const json::Value& block) {
  // Internal text gets a type of its own, so it is not taken for what the user wrote.
  // "is_user_prompt" must be explicitly false for that; a block without it stays ordinary text.
  if (block["internalOnly"].is_true() || block["is_user_prompt"].is_false()) {
    return json::Object{{"payload", block}, {"type", "internal_text"}};
  }
  const auto text = first_present(block["displayText"].string(), block["text"].string());
  return json::Object{{"text", text.value_or("")}, {"type", "text"}};
}

json::Value canonical_result(const json::Value& result) {
  const auto status = result["status"].string();
  // An unknown status leaves this unset, neither failure nor success: "failed" gives true,
  // "completed" gives false, another word gives no value. The status itself is kept beside it.
  std::optional<bool> is_error;
  if (is_one_of(status, {"error", "failed"})) is_error = true;
  if (is_one_of(status, {"success", "completed"})) is_error = false;
  return json::Object{{"content", result["content"]},
                      {"is_error", is_error},
                      {"native_status", status},
                      {"tool_use_id", result["tool_use_id"]},
                      {"type", "tool_result"}};
}

json::Value parse_content_block(const json::Value& block) {
  const auto& type = block["type"];
  if (type == "text") return canonical_text(block);
  if (type == "tool_result") return canonical_result(block["tool_result"]);
  if (type == "thinking") {
    // The thinking may be an object with a "text" or the text itself.
    const auto text = first_present(block["thinking"]["text"].string(), block["thinking"].string());
    return json::Object{{"thinking", text.value_or("")}, {"type", type}};
  }
  if (type == "tool_use") {
    const auto& use = block["tool_use"];
    return json::Object{{"id", use["tool_use_id"]}, {"input", use["input"]}, {"name", use["name"]}, {"type", type}};
  }
  // A block of another type is passed on as it is, so no content is lost.
  return block;
}

/// The canonical record, whose "timestamp" is null when the message has no time of its own.
Result<json::Value> parse_message(const json::Value& metadata, const json::Value& native) {
  const auto role = TRY(FIELDS.required_text(native, "role"));
  if (!native["content"].is_array()) return LABEL.invalid_record("content array required");
  json::Array blocks;
  for (const auto& block : native["content"].items()) blocks.push_back(parse_content_block(block));
  json::Object message{{"model", native["model"]}, {"role", role}};
  message.set("content", std::move(blocks));

  // An assistant's message prefers the time it was sent. For other roles that field is ignored,
  // and the user's time comes first.
  const auto time = first_present(role == "assistant" ? native["assistant_sent_time"].string() : std::nullopt,
                                  native["user_sent_time"].string(), native["created_on"].string());
  // Roles other than assistant and user make a "control" record, whose native role stays readable.
  // The origin is provisional: infer_missing_times replaces it where the time is null.
  json::Object record{{"cwd", metadata["working_directory"]},
                      {"native_role", role},
                      {"sessionId", metadata["session_id"]},
                      {"timestamp", time},
                      {"timestamp_origin", "native"},
                      {"title", metadata["title"]},
                      {"type", is_one_of(role, {"assistant", "user"}) ? role : "control"},
                      {"uuid", native["id"]}};
  record.set("message", std::move(message));
  return record;
}

/// A later copy of a message supersedes the earlier ones, which are not even checked.
Result<json::Array> parse_messages(const json::Value& metadata, const json::Array& messages) {
  // Maps each id to the address of its last copy, so the messages must stay in place until the
  // loop below is done.
  std::unordered_map<TextView, const json::Value*> latest;
  for (const auto& message : messages) latest[TRY(FIELDS.required_text(message, "id"))] = &message;
  json::Array records;
  for (const auto& message : messages) {
    // The surviving copy keeps its own position: a, b and a second a give b, then a.
    if (latest[message["id"].string()] == &message) records.push_back(TRY(parse_message(metadata, message)));
  }
  return records;
}

Result<void> infer_missing_times(const json::Value& metadata, json::Array& records) {
  std::optional<int64_t> previous;
  for (auto& record : records) {
    if (record["timestamp"].is_null()) {
      // With a creation time of 1000, records timed none, 5000, none get 1000, 5000 and 5000. The
      // creation time is read only when a record without a time has none before it.
      record.object()->set("timestamp", previous ? *previous : TRY(created_at(metadata)));
      record.object()->set("timestamp_origin", previous ? "previous_message" : "metadata.created_at");
    }
    // This also checks the native times, so a malformed one fails the history here.
    previous = TRY(record_timestamp(record));
  }
  return {};
}

}  // namespace

// Works on one stretch of history at a time and remembers nothing between calls, so a later window
// infers its times without knowing the earlier one.
Result<json::Array> parse_history(const json::Value& metadata, TextView sidecar) {
  auto lines = TRY(sidecar ? sidecar_lines(*sidecar) : legacy_array(metadata));
  auto records = TRY(parse_messages(metadata, TRY(native_messages(std::move(lines)))));
  TRY(infer_missing_times(metadata, records));
  return records;
}

}  // namespace zarvick::cortex
