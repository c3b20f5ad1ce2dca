/*
 * Decides which messages belong to the visible conversation and extracts their text. Flags that
 * rule out a message of either role are tested first; then a user message goes through the finer
 * tests for prompts, which read its flags and, if those do not settle it, its text. An assistant
 * message is judged by its flags alone.
 */
#include "providers/codebuddy/messages.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "providers/codebuddy/format.h"

namespace zarvick::codebuddy {
namespace {

// Either quote may close either.
constexpr std::string_view SUMMARY_ATTRIBUTES[] = {R"(data-role="compact-summary")", R"(data-role="compact-summary')",
                                                   R"(data-role='compact-summary")", R"(data-role='compact-summary')"};

/// Whether `word` occurs somewhere without going on into a longer one.
bool contains_whole(std::string_view text, std::string_view word) {
  // Only the end of the word is tested: "<cb_summary>" matches and "<cb_summary_old>" does not.
  // After a failed match the search goes on one character further, so a later whole occurrence is
  // still found.
  for (size_t start = text.find(word); start != std::string_view::npos; start = text.find(word, start + 1)) {
    const size_t end = start + word.size();
    if (end == text.size() || (!is_ascii_alphanumeric(text[end]) && text[end] != '_')) return true;
  }
  return false;
}

bool holds_summary_markup(std::string_view text) {
  return contains_whole(text, "<cb_summary") || contains_whole(text, "<conversation_history_summary") ||
         std::ranges::any_of(SUMMARY_ATTRIBUTES, [&](std::string_view attribute) { return text.contains(attribute); });
}

bool is_flagged_as_summary(const json::Value& flags) {
  return flags["isCompacted"].is_true() || flags["isSummary"].is_true();
}

bool is_compaction_text(const json::Value& flags, std::string_view text) {
  // A prompt that was sent again after a recovery is still the user's.
  if (flags["isPtlRecovery"].is_true() || flags["isMediaBodyRecovery"].is_true()) return false;
  // Either sign is enough: a flag, or summary markup in the text of a message that has no flag.
  if (is_flagged_as_summary(flags) || holds_summary_markup(text)) return true;
  const bool asks_to_go_on = contains_whole(text, "please continue") && text.contains("summarized context above");
  return flags["compactType"].is_string() && !asks_to_go_on;
}

bool is_user_prompt(const json::Value& message) {
  const auto& flags = message["providerData"];
  // Comes before the explicit flag below, so a teammate's message or additional data is not a
  // prompt even when it is marked as starting a request.
  if (flags["teammateMessage"]["from"].is_string() || is_truthy(flags["isAdditionalData"])) return false;
  // When the flag is present it settles the matter without the text: a value other than true means
  // no prompt, and true still gives way to the signs of a summary.
  if (const auto& starts_request = flags["startsNewUserRequest"]; starts_request.is_present()) {
    return starts_request.is_true() && !is_flagged_as_summary(flags) && !flags["compactType"].is_string();
  }
  const auto text = content_text(message);
  return !flags["isMeta"].is_true() && !contains_whole(text, "<teammate-message") && !is_compaction_text(flags, text);
}

}  // namespace

std::string content_text(const json::Value& message) {
  const auto& content = message["content"];
  if (const auto text = content.string()) return std::string(*text);
  std::vector<std::string_view> texts;
  for (const auto& block : content.items()) {
    // Text in blocks of other types is left out. Blocks with "a", an image and "b" give "a" and
    // "b" on two lines.
    if (const auto text = block["text"].string(); text && is_text_block(block)) texts.push_back(*text);
  }
  return join(texts, "\n");
}

bool is_visible_message(const json::Value& message) {
  const auto& flags = message["providerData"];
  if (is_truthy(flags["skipRun"]) || flags["isCompactInternal"].is_true() || flags["agent"] == "compact") return false;
  if (message["role"] == "user") return is_user_prompt(message);
  // Roles other than user and assistant are not visible.
  return message["role"] == "assistant" && !flags["isMeta"].is_true();
}

}  // namespace zarvick::codebuddy
