#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/text.h"
#include "json/value.h"

// A session is a list of messages, and a message a list of parts: texts, reasoning, tool calls and bookkeeping.
// Messages and parts are the same JSON objects in a database and in the storage directory.
namespace zarvick::opencode {

struct SessionRow {
  std::string id;
  std::optional<std::string> parent_id;
  std::optional<std::string> directory;
  std::optional<int64_t> time_created;
  std::optional<int64_t> time_updated;
  std::optional<std::string> title;
  RECORD_FIELDS(id, parent_id, directory, time_created, time_updated, title)
};

struct Message {
  std::string id;
  std::string role;
  int64_t time_created = 0;
  std::optional<std::string> parent_id;
  std::optional<std::string> provider_id;
  /// See `join_provider_model`.
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<std::string> finish;
  std::optional<std::string> token_json;
};

struct Part {
  std::string id;
  json::Value data;

  bool is(std::string_view type) const { return data["type"].string() == type; }
  /// Whether OpenCode wrote it in the name of the user or the assistant.
  bool is_synthetic() const { return data["synthetic"].is_true(); }
  /// That of a text part, unless it is empty.
  TextView text() const { return is("text") ? non_empty(data["text"].string()) : std::nullopt; }
};

struct SessionRecord {
  SessionRow session;
  std::vector<Message> messages;
  /// By the id of their message.
  std::map<std::string, std::vector<Part>, std::less<>> parts;

  /// Ignores data that is no object.
  void add_part(std::string_view message_id, std::string_view id, json::Value data);
  /// Readers end with this. It orders the messages by time and id and the parts by id, and cleans the title.
  void finish();

  std::span<const Part> parts_of(const Message& message) const;
  /// That of the first message that has one, else the session's directory.
  TextView cwd() const;
  std::optional<int64_t> first_message_ms() const;
  /// The latest of the session's update and its messages.
  std::optional<int64_t> last_activity_ms() const;
};

/// Absent for a message without a role, an id or a time. Its own id and time count before those of its row or file.
std::optional<Message> parse_opencode_message(std::string_view row_id, const json::Value& data,
                                              std::optional<int64_t> row_time);

/// Trimmed and bounded; absent when it is blank or one of the titles that OpenCode gives by default.
std::optional<std::string> clean_title(TextView title);

/// "{provider}/{model}", or whichever of the two is not empty.
std::optional<std::string> join_provider_model(TextView provider, TextView model);

}  // namespace zarvick::opencode
