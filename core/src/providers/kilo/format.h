#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "json/record.h"
#include "providers/kilo/descriptor.h"
#include "providers/kit/label.h"
#include "providers/kit/write/session_rows.h"

// The tables `session`, `message` and `part` of Kilo's database. Times are in milliseconds.
namespace zarvick::kilo {

inline constexpr kit::Label LABEL{SOURCE, "Kilo", "KILO"};
/// Of one message or part.
inline constexpr uint64_t MAX_DATA_BYTES = 1 << 20;

struct Part {
  std::string id;
  int64_t timestamp = 0;
  json::Value data;

  RECORD_FIELDS(id, timestamp, data)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

struct Message {
  std::string id;
  /// "user" or "assistant".
  std::string role;
  int64_t timestamp = 0;
  json::Value data;
  std::vector<Part> parts;

  RECORD_FIELDS(id, role, timestamp, data, parts)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

struct Session {
  std::string native_id;
  std::string id;
  /// The label of its database.
  std::string namespace_;
  std::string title;
  std::string cwd;
  /// A native id.
  std::optional<std::string> parent;
  int64_t started = 0;
  int64_t latest = 0;
  /// Its title, directory or parent was too long to be read.
  bool invalid_metadata = false;
  std::vector<Message> messages;

  RECORD_FIELDS(native_id, id, namespace_, title, cwd, parent, started, latest, invalid_metadata, messages)
  static constexpr json::Form JSON_FORM{.array_form = true};

  /// All that is known without the messages.
  kit::SessionSummary summary() const { return {.cwd = cwd, .activity = {started, latest}, .title = title}; }
};

/// Whether a part with this data is marked as something that nobody said.
inline bool is_synthetic(const json::Value& part) { return part["synthetic"].is_true() || part["ignored"].is_true(); }

/// The text that a part with this data adds to its message's.
inline TextView spoken_text(const json::Value& part) {
  return part["type"] == "text" && !is_synthetic(part) ? part["text"].string() : std::nullopt;
}

}  // namespace zarvick::kilo
