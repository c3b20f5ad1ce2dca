#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "json/record.h"
#include "providers/hermes/descriptor.h"
#include "providers/kit/label.h"
#include "providers/kit/write/session_rows.h"

// The tables `sessions` and `messages` of a state database. Hermes counts in seconds; the records in milliseconds.
namespace zarvick::hermes {

inline constexpr kit::Label LABEL{SOURCE, "Hermes", "HERMES"};
inline constexpr int64_t SCHEMA_VERSION = 31;

struct Message {
  int64_t id = 0;
  std::string role;
  std::optional<std::string> content;
  int64_t timestamp = 0;
  std::optional<std::string> tool_call_id;
  /// A JSON text, as it is stored.
  std::optional<std::string> tool_calls;
  std::optional<std::string> tool_name;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> finish_reason;
  /// A summary that Hermes wrote in place of earlier messages.
  bool compressed = false;
  bool active = false;
  bool compacted = false;
  bool observed = false;
  std::optional<std::string> display_kind;

  RECORD_FIELDS(id, role, content, timestamp, tool_call_id, tool_calls, tool_name, reasoning, reasoning_content,
                finish_reason, compressed, active, compacted, observed, display_kind)
  static constexpr json::Form JSON_FORM{.array_form = true};

  bool is_hidden() const;
};

struct Session {
  std::string native_id;
  std::string id;
  /// The label of its database.
  std::string profile;
  std::optional<std::string> title;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  /// A native id.
  std::optional<std::string> parent;
  std::optional<std::string> end_reason;
  int64_t started = 0;
  /// The latest of its start, its end and its messages.
  int64_t latest = 0;
  std::optional<int64_t> ended;
  std::vector<Message> messages;

  RECORD_FIELDS(native_id, id, profile, title, model, cwd, git_branch, parent, end_reason, started, latest, ended,
                messages)
  static constexpr json::Form JSON_FORM{.array_form = true};

  /// All that is known without the messages.
  kit::SessionSummary summary() const;
};

}  // namespace zarvick::hermes
