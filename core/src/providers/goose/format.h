#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "json/record.h"
#include "providers/goose/descriptor.h"
#include "providers/kit/label.h"
#include "providers/kit/write/session_rows.h"

// The tables `sessions` and `messages` of Goose's database. Goose counts in seconds; the records in milliseconds.
namespace zarvick::goose {

inline constexpr kit::Label LABEL{SOURCE, "Goose", "GOOSE"};
inline constexpr int64_t SCHEMA_VERSION = 17;

struct Message {
  int64_t row_id = 0;
  /// May be empty, and may repeat within a session.
  std::optional<std::string> native_id;
  /// Unique within the session: "native:{native id in hexadecimal}:{occurrence}", or "row:{row id}" without one.
  std::string key;
  std::string role;
  json::Value content;
  int64_t timestamp = 0;
  /// Null when it has none.
  json::Value metadata;

  RECORD_FIELDS(row_id, native_id, key, role, content, timestamp, metadata)
  static constexpr json::Form JSON_FORM{.array_form = true, .defaulted = "metadata"};
};

struct Session {
  std::string native_id;
  std::string id;
  /// The label of its database.
  std::string namespace_;
  std::string title;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  /// A native id.
  std::optional<std::string> parent;
  int64_t started = 0;
  /// The later of its last update and its newest message.
  int64_t latest = 0;
  std::vector<Message> messages;

  RECORD_FIELDS(native_id, id, namespace_, title, model, cwd, parent, started, latest, messages)
  static constexpr json::Form JSON_FORM{.array_form = true};

  /// All that is known without the messages.
  kit::SessionSummary summary() const;
};

/// Whether a message with this metadata is kept from the user.
bool message_hidden(const json::Value& metadata);

/// The content's text blocks, one a line; absent when it has none. Fails unless it is an array.
Result<std::optional<std::string>> message_text(const json::Value& content);

}  // namespace zarvick::goose
