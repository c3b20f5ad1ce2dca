#pragma once

// A rollout holds one record a line, {"timestamp", "type", "payload"}. Most are a "response_item", which the model saw
// or wrote, or an "event_msg", which the user interface was told; a message usually appears as both.

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "ingest/control_kind.h"
#include "json/record.h"

namespace zarvick::codex {

/// A view of one parsed line. Types that are missing are empty.
struct RolloutRecord {
  explicit RolloutRecord(const json::Value& record, uint64_t line = 0);

  const json::Value& payload;
  std::string_view type;
  std::string_view payload_type;
  /// 0 when the record has no readable time.
  int64_t ts_ms;
  /// Counts every line of the file from 0, readable or not. All rows of the record are keyed by it.
  uint64_t line;

  bool is_event(std::string_view name) const { return type == "event_msg" && payload_type == name; }
  bool is_item(std::string_view name) const { return type == "response_item" && payload_type == name; }
  bool is_message_of(const char* role) const { return is_item("message") && payload["role"] == role; }
  /// A fragment of a streamed text, which a later record repeats whole.
  bool is_delta() const { return payload_type.ends_with("_delta"); }
  /// A command that Codex ran itself and reports once it has ended.
  bool is_native_command() const { return is_item_completed("CommandExecution"); }
  /// A patch that has been applied, or failed to be.
  bool is_file_change() const { return is_item_completed("FileChange"); }
  bool is_item_completed(const char* item_type) const {
    return is_event("item_completed") && payload["item"]["type"] == item_type;
  }

  std::string uid(std::string_view label) const;
};

/// "{line}:{label}".
std::string line_uid(uint64_t line, std::string_view label);

/// The text of a message, trimmed and not empty, and which of its two copies this is.
struct MessageCopy {
  bool from_response_item = false;
  std::string text;

  bool is_twin_of(const MessageCopy& other) const {
    return from_response_item != other.from_response_item && text == other.text;
  }

  RECORD_FIELDS(from_response_item, text)
  static constexpr json::Form JSON_FORM{.array_form = true};
  void append_json(std::string& out) const;
};

std::optional<MessageCopy> codex_user_message(const RolloutRecord& record);
std::optional<MessageCopy> codex_assistant_text(const RolloutRecord& record);

/// Whether a user's message is context that Codex put there, rather than a prompt.
bool is_codex_context_wrapper(std::string_view text);
std::optional<ControlKind> user_control_kind(std::string_view text);

/// The "text" of each part of an array, or of each part of one type.
std::vector<std::string_view> codex_text_parts(const json::Value& parts, TextView type = std::nullopt);
/// All those texts, one a line.
std::string join_codex_text_parts(const json::Value& parts);

/// What an "input_image" part is stored as: the image, or a note that it is not embedded.
std::string attached_image_text(const json::Value& part);

}  // namespace zarvick::codex
