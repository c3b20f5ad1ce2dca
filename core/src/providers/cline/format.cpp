/*
 * Checks a Cline document and derives times and prompt texts from it. `parse_document` goes from
 * the outside in, first the envelope, then each message, then its blocks, and the first breach
 * rejects the whole document. The other functions take a document or messages that have passed,
 * which is why they read fields without checking them again.
 */
#include "providers/cline/format.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "ingest/content_text.h"
#include "json/parse.h"
#include "providers/kit/content_blocks.h"

namespace zarvick::cline {
namespace {

using Ids = std::unordered_set<std::string_view>;

constexpr size_t MAX_TOOL_ID_BYTES = 1024;
constexpr size_t MAX_TOOL_NAME_BYTES = 256;

Result<void> require(bool holds, std::string_view otherwise) {
  return holds ? Result<void>() : LABEL.invalid_record(otherwise);
}

Result<void> check_tool_identity(const json::Value& block, std::string_view key, size_t max_bytes) {
  return require(TRY(FIELDS.required_text(block, key)).size() <= max_bytes, "tool identity exceeds export bounds");
}

Result<void> check_block(const json::Value& block) {
  const auto type = TRY(FIELDS.required_text(block, "type"));
  if (type == "text") return require(block["text"].is_string(), "text block");
  if (type == "thinking") return require(block["thinking"].is_string(), "thinking block");
  if (type == "tool_use") {
    TRY(check_tool_identity(block, "id", MAX_TOOL_ID_BYTES));
    TRY(check_tool_identity(block, "name", MAX_TOOL_NAME_BYTES));
    return require(block["input"].is_present(), "tool input");
  }
  if (type == "tool_result") {
    TRY(FIELDS.required_text(block, "tool_use_id"));
    return require(block["content"].is_present(), "tool result content");
  }
  // Other block types pass unchecked; they are stored as unknown blocks later.
  return {};
}

Result<void> check_message(const json::Value& message, Ids& seen) {
  const auto id = TRY(FIELDS.required_text(message, "id"));
  // Event and marker uids are built from the message ID, so a repeated ID would make them clash.
  TRY(require(seen.insert(id).second, "duplicate message id"));
  TRY(require(is_one_of(message["role"].string(), {"user", "assistant"}), "message role"));
  TRY(require(message["content"].is_array(), "content must be an array"));
  for (const auto& block : message["content"].items()) TRY(check_block(block));
  TRY(require(message["ts"].is_absent() || message["ts"].integer(), "ts must be milliseconds"));
  return require(message["metrics"].is_absent() || message["metrics"].is_object(), "metrics");
}

Result<void> check_envelope(const json::Value& document, std::string_view session_id) {
  if (document["version"].integer() != 1) return LABEL.fail("UNSUPPORTED_SCHEMA: expected messages version 1");
  if (TRY(FIELDS.required_text(document, "sessionId")) != session_id) {
    return LABEL.fail("ID_MISMATCH: file and artifact session IDs differ");
  }
  if (!is_one_of(document["agent"].string(), {"lead", "subagent", "teammate"})) {
    return LABEL.fail("UNSUPPORTED_SCHEMA: agent kind");
  }
  // Read here just for the check; callers read the value again.
  TRY(updated_at_ms(document));
  return require(document["messages"].is_array(), "messages must be an array");
}

}  // namespace

std::string document_name(std::string_view session_id) { return fmt::format("{}.messages.json", session_id); }

Result<json::Value> parse_document(std::string_view bytes, std::string_view session_id) {
  auto document = TRY(with_context(json::parse(bytes), "CLINE_INCOMPLETE_SNAPSHOT: invalid or partially written JSON"));
  TRY(check_envelope(document, session_id));
  // Holds views into `document`, which must stay in place while the messages are checked.
  Ids seen;
  for (const auto& message : document["messages"].items()) TRY(check_message(message, seen));
  return document;
}

Result<int64_t> updated_at_ms(const json::Value& document) { return FIELDS.required_time(document, "updated_at"); }

std::vector<MessageTime> message_times(Messages messages, int64_t updated_at_ms) {
  std::vector<MessageTime> times(messages.size());
  MessageTime inherited{updated_at_ms, TimeBasis::Document};
  // Runs backwards so that a message without a time can take that of the next one that has it.
  // With an update time of 900 and times none, 200, none, the result is 200 (NextMessage), 200
  // (Native), 900 (Document).
  for (size_t index = messages.size(); index-- > 0;) {
    const auto own = messages[index]["ts"].integer();
    times[index] = own ? MessageTime{*own, TimeBasis::Native} : inherited;
    if (own) inherited = {*own, TimeBasis::NextMessage};
  }
  return times;
}

namespace {

constexpr std::string_view TYPED_OPEN = "<user_input";
constexpr std::string_view TYPED_CLOSE = "</user_input>";

}  // namespace

// Turns `<user_input mode="act">fix it</user_input>` into "fix it". Text that lacks either end of
// the wrapper comes back as it is.
std::string_view typed_text(std::string_view text) {
  if (!text.starts_with(TYPED_OPEN) || !text.ends_with(TYPED_CLOSE)) return text;
  const auto open_end = text.find('>');
  // In "<user_input</user_input>" the first '>' is at 23, in the closing tag. The length computed
  // below would then wrap around, as 24 - 13 - 24 is negative.
  if (open_end == std::string_view::npos || open_end + 1 > text.size() - TYPED_CLOSE.size()) return text;
  return text.substr(open_end + 1, text.size() - TYPED_CLOSE.size() - open_end - 1);
}

std::string user_text(const json::Value& content) {
  if (const auto text = content.string()) return std::string(typed_text(*text));
  auto pieces = collect_text_blocks(content);
  // Each block has its own wrapper, so it is taken off before the blocks are joined.
  std::ranges::transform(pieces, pieces.begin(), typed_text);
  return join(pieces, "\n");
}

std::optional<std::string> first_prompt(Messages messages) {
  for (const auto& message : messages) {
    if (message["role"] != "user") continue;
    // A message with nothing but tool results gives blank text and is passed over.
    if (const auto text = user_text(message["content"]); !is_blank(text)) {
      return owned(kit::clip_first_prompt(text));
    }
  }
  return std::nullopt;
}

}  // namespace zarvick::cline
