/*
 * Reads the fields of a parsed rollout line and tells prompts from context. RolloutRecord gives
 * views into the parsed JSON, and the message readers turn either copy of a message, event or
 * response item, into the same trimmed text so that the two can be matched. Text that opens with a
 * known wrapper, or is wholly one external block, is classed as context.
 */
#include "providers/codex/rollout/format.h"

#include <algorithm>

#include "base/time.h"
#include "ingest/content_text.h"

namespace zarvick::codex {
namespace {

// Matched at the start of the text, after leading blanks. Entries without a closing ">" also match
// tags that carry attributes.
constexpr std::string_view WRAPPER_PREFIXES[] = {
    "<environment_context",
    "<permissions instructions",
    "<app-context",
    "<skills_instructions",
    "<collaboration_mode",
    "<INSTRUCTIONS>",
    "<user_instructions",
    "# AGENTS.md",
    "<subagent_notification>",
};

/// `rest` follows "<external_". The block must be all of the text.
bool is_external_block(std::string_view rest) {
  // "<external_note>hi</external_note>" followed by blanks passes; with "fix it" after the closing
  // tag it does not, so the user's own words stay a prompt.
  const auto tag = split_once(rest, ">");
  if (!tag || tag->first.empty() || !all_alphanumeric_or(tag->first, "-_")) return false;
  const auto block = split_once(tag->second, fmt::format("</external_{}>", tag->first));
  return block && is_blank(block->second);
}

// Answers nothing for a record of another kind or role, and for text that is blank once trimmed.
std::optional<MessageCopy> read_message(const RolloutRecord& record, std::string_view event_type, const char* role,
                                        std::string_view part_type) {
  const auto copy = [](bool from_response_item, TextView text) {
    return trimmed_non_empty(text).transform([&](std::string_view trimmed) {
      return MessageCopy{from_response_item, std::string(trimmed)};
    });
  };
  if (record.is_event(event_type)) return copy(false, record.payload["message"].string());
  if (!record.is_message_of(role)) return std::nullopt;
  return copy(true, join(codex_text_parts(record.payload["content"], part_type), "\n"));
}

}  // namespace

// Nothing is copied, so the parsed value must outlive this record. Members are initialised in the
// order they are declared, and payload has to stay ahead of payload_type, which is read from it.
RolloutRecord::RolloutRecord(const json::Value& record, uint64_t line)
    : payload(record["payload"]),
      type(record["type"].string().value_or("")),
      payload_type(payload["type"].string().value_or("")),
      ts_ms(record["timestamp"].string().and_then(parse_rfc3339_ms).value_or(0)),
      line(line) {}

std::string RolloutRecord::uid(std::string_view label) const { return line_uid(line, label); }

std::string line_uid(uint64_t line, std::string_view label) { return fmt::format("{}:{}", line, label); }

void MessageCopy::append_json(std::string& out) const {
  json::append_value(out, json::Array{from_response_item, text});
}

std::optional<MessageCopy> codex_user_message(const RolloutRecord& record) {
  return read_message(record, "user_message", "user", "input_text");
}

std::optional<MessageCopy> codex_assistant_text(const RolloutRecord& record) {
  return read_message(record, "agent_message", "assistant", "output_text");
}

bool is_codex_context_wrapper(std::string_view text) {
  text = trim_start(text);
  // This answer is final: a text that starts like an external block but fails the test is not
  // tried against the prefixes.
  if (const TextView rest = strip_prefix(text, "<external_")) return is_external_block(*rest);
  return std::ranges::any_of(WRAPPER_PREFIXES, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

std::optional<ControlKind> user_control_kind(std::string_view text) {
  return is_codex_context_wrapper(text) ? std::optional(ControlKind::CodexContextWrapper) : std::nullopt;
}

// The views point into `parts` and last only as long as it does. Parts without a string "text" are
// skipped, whatever their type.
std::vector<std::string_view> codex_text_parts(const json::Value& parts, TextView type) {
  std::vector<std::string_view> texts;
  for (const json::Value& part : parts.items()) {
    const TextView text = part["text"].string();
    if (text && (!type || part["type"].string() == type)) texts.push_back(*text);
  }
  return texts;
}

std::string join_codex_text_parts(const json::Value& parts) { return join(codex_text_parts(parts), "\n"); }

std::string attached_image_text(const json::Value& part) {
  return part["image_url"]
      .string()
      .and_then(attached_image_marker)
      .value_or("[Image unavailable: the recording has no supported embedded image under 1 MiB.]");
}

}  // namespace zarvick::codex
