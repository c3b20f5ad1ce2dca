/*
 * Turns raw Devin column values into what the loader and the writers use: milliseconds, JSON
 * values and plain message text.
 */
#include "providers/devin/format.h"

#include "base/number.h"
#include "base/text.h"
#include "json/parse.h"

namespace zarvick::devin {
namespace {

// An object without a type counts as text. One of another type, such as "image", yields nothing.
TextView block_text(const json::Value& block) {
  if (block.is_string()) return block.string();
  return block["type"].is_absent() || block["type"] == "text" ? block["text"].string() : std::nullopt;
}

}  // namespace

std::optional<int64_t> seconds_to_ms(std::optional<int64_t> seconds) {
  return seconds ? std::optional(saturating_mul(*seconds, 1000)) : std::nullopt;
}

json::Value parse_column(const std::optional<std::string>& text) {
  return text ? json::parse_or_absent(*text) : json::Value::absent();
}

std::optional<std::string> devin_content_text(const json::Value& chat_message) {
  const json::Value& content = chat_message["content"];
  if (content.is_string()) return owned(trimmed_non_empty(content.string()));
  // The content ["a ", {"type": "image"}, {"text": "b"}] gives "a" and "b" on two lines; blocks
  // without text leave no blank line.
  std::vector<std::string_view> texts;
  for (const auto& block : content.items()) {
    if (const TextView text = trimmed_non_empty(block_text(block))) texts.push_back(*text);
  }
  return texts.empty() ? std::nullopt : std::optional(join(texts, "\n"));
}

}  // namespace zarvick::devin
