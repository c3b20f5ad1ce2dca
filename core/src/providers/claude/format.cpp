/*
 * Reads facts out of single transcript records: role, key, text, tool target, and whether a
 * message has anything to show. The functions that look into a message go through record_message,
 * so a logged API request counts as a record without one. The emptiness checks build on each
 * other, from a block to a message to a thinking-only record, and decide which records can be held
 * back while a message is grouped.
 */
#include "providers/claude/format.h"

#include <algorithm>

#include "base/error.h"
#include "base/hash.h"
#include "base/path.h"
#include "ingest/content_text.h"
#include "providers/kit/tool_targets.h"

namespace zarvick::claude {
namespace {

constexpr kit::ToolTarget TOOL_TARGETS[] = {
    {{"Read", "Edit", "Write", "NotebookEdit"}, {"file_path", "path", "notebook_path"}},
    {{"Bash"}, {"command"}},
    {{"Grep", "Glob"}, {"pattern"}},
    {{}, {"file_path", "path", "url", "command"}},
};

// Text and thinking count when they are not blank, and tool blocks count whatever they hold. A
// block of another type counts as no content.
bool block_has_content(const json::Value& block) {
  const TextView type = block["type"].string();
  if (type == "text") return non_blank(block["text"].string()).has_value();
  if (type == "thinking") return non_blank(thinking_text(block)).has_value();
  return is_one_of(type, {"tool_use", "tool_result"});
}

}  // namespace

// For "ab\r\n" the last kept character is at 1, so two characters remain. A line of nothing but
// line ends finds no position, and npos + 1 wraps to 0, which gives an empty view.
std::string_view without_line_end(std::string_view line) { return line.substr(0, line.find_last_not_of("\r\n") + 1); }

TextView transcript_stem(std::string_view path) { return if_valid_utf8(non_empty(file_stem(path))); }

const json::Value& record_message(const json::Value& record) {
  return record["type"] == "api-request-blob" ? json::Value::absent() : record["message"];
}

// An "api-request-blob" record has no message here, so its role is its type and it cannot pass for
// an assistant's.
std::string_view record_role(const json::Value& record) {
  return first_present(record_message(record)["role"].string(), record["type"].string()).value_or("");
}

// Empty ids are passed over like missing ones. The hash depends on the line alone, so the same
// line read again gets the same key, and two identical lines share one.
std::string claude_record_key(const json::Value& record, std::string_view line, std::string_view prefix) {
  const TextView id =
      first_present(non_empty(record["uuid"].string()), non_empty(record_message(record)["id"].string()),
                    non_empty(record["leafUuid"].string()));
  return id ? std::string(*id) : fmt::format("{}:sha256:{}", prefix, sha256_hex(line));
}

bool is_synthetic_message(const json::Value& record) {
  const TextView model = record_message(record)["model"].string();
  return model && equals_ignoring_ascii_case(trim(*model), "<synthetic>");
}

std::optional<std::string> message_text(const json::Value& record) {
  const json::Value& content = record_message(record)["content"];
  if (content.is_string()) return owned(content.string());
  const auto texts = collect_text_blocks(content);
  if (texts.empty()) return std::nullopt;
  return join(texts, "\n");
}

TextView thinking_text(const json::Value& block) { return block.first_of({"thinking", "text"}).string(); }

// A record without a message object, or with a synthetic one, answers false, since it is not an
// empty message but something else. An empty content list answers true.
bool message_has_no_content(const json::Value& record) {
  if (!record_message(record).is_object() || is_synthetic_message(record)) return false;
  const json::Value& content = record_message(record)["content"];
  return !non_blank(content.string()) && std::ranges::none_of(content.items(), block_has_content);
}

// The first test has already ruled out blocks with content, so finding a thinking block at all
// means that it is blank.
bool is_thinking_only_record(const json::Value& record) {
  const auto is_thinking = [](const json::Value& block) { return block["type"] == "thinking"; };
  return message_has_no_content(record) && std::ranges::any_of(record_message(record)["content"].items(), is_thinking);
}

// The id is a view into the record, so the result must not outlive it. A message without an id is
// refused because its records could not be matched to each other.
std::optional<AssistantMessage> claude_assistant_message_fields(const json::Value& record) {
  const json::Value& message = record_message(record);
  const TextView id = non_empty(message["id"].string());
  if (!id || record_role(record) != "assistant") return std::nullopt;
  return AssistantMessage{.id = *id, .complete = !message["stop_reason"].is_null()};
}

TextView claude_tool_target(std::string_view name, const json::Value& input) {
  return kit::find_tool_target(TOOL_TARGETS, name, input, [](TextView text) { return text; });
}

}  // namespace zarvick::claude
