#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "ingest/control_kind.h"
#include "json/value.h"

// The client writes much under the user's role that the user never typed as a prompt: reminders, slash commands and
// their output, notifications. These tell the two apart.

namespace zarvick::claude {

struct SplitText {
  /// What stands outside the reminders, trimmed.
  std::string visible;
  /// Each "<system-reminder>" block with its tags; one that is never closed runs to the end.
  std::vector<std::string_view> reminders;
};

SplitText split_system_reminder(std::string_view text);

/// What stands between the first "<{tag}>" and the next "</{tag}>".
TextView extract_tag_text(std::string_view text, std::string_view tag);

/// The text up to its first white space.
std::string_view first_word(std::string_view text);

/// The kind that the beginning of the text announces.
std::optional<ControlKind> control_text_kind(std::string_view text);

/// The kind of a user record whose visible text is `text`; absent for conversation.
std::optional<ControlKind> control_kind_of_record(const json::Value& record, std::string_view text);

/// The beginning of the prompt, when the record is one that the user typed.
std::optional<std::string> classify_claude_control_record(const json::Value& record);

}  // namespace zarvick::claude
