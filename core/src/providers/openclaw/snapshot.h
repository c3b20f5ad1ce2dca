#pragma once

// What the readers capture. The JSON form of these records is the snapshot that hydration fingerprints.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace zarvick::openclaw {

/// One record of a transcript.
struct Event {
  int64_t seq = 0;
  int64_t created_at = 0;
  /// It lies on the branch that the user sees.
  bool active = false;
  json::Value entry;

  RECORD_FIELDS(seq, created_at, active, entry)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

using Events = std::vector<Event>;

/// What the agent database says of the archive into which a session's events were moved.
struct ColdArchive {
  std::string generation;
  std::string name;
  std::string sha256;
  int64_t event_count = 0;
  int64_t raw_bytes = 0;
  int64_t archive_bytes = 0;
  int64_t last_seq = 0;
  int64_t archived_at = 0;
  /// "file" or "sqlite".
  std::string storage;

  bool is_file() const { return storage == "file"; }

  RECORD_FIELDS(generation, name, sha256, event_count, raw_bytes, archive_bytes, last_seq, archived_at, storage)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

/// One transcript: a window of an agent database's conversation, or a legacy file.
struct Session {
  /// In the store, where all windows of a conversation are one session.
  std::string id;
  std::string native_id;
  std::string agent_id;
  std::string session_key;
  /// The one that the session key names; `window_channel` is the one recorded beside it.
  std::optional<std::string> channel;
  std::optional<std::string> window_channel;
  std::optional<std::string> account_id;
  std::optional<std::string> chat_type;
  std::optional<std::string> scope;
  std::optional<std::string> reason;
  std::optional<std::string> previous_session_id;
  std::optional<std::string> parent_session_key;
  std::optional<std::string> spawned_by;
  std::optional<std::string> created_via;
  std::optional<std::string> harness;
  std::optional<std::string> model_provider;
  std::optional<std::string> model;
  std::optional<std::string> status;
  std::optional<std::string> title;
  int64_t started = 0;
  int64_t latest = 0;
  std::optional<int64_t> ended;
  std::optional<int64_t> event_count;
  std::optional<int64_t> last_seq;
  /// Changes when OpenClaw rewrites the transcript.
  std::optional<std::string> rewrite;
  /// Present when the events lie only there.
  std::optional<ColdArchive> cold;
  std::optional<int64_t> schema_version;
  bool legacy = false;
  /// The file ends in a record that is still being written.
  bool partial = false;
  std::string stamp;
  /// The header first. Empty until they are read.
  Events events;
  /// When `events` leaves out the older ones: whether the last user message among those is a real prompt.
  bool prior_user_prompt = false;

  bool has_archive_file() const { return cold && cold->is_file(); }

  RECORD_FIELDS(id, native_id, agent_id, session_key, channel, window_channel, account_id, chat_type, scope, reason,
                previous_session_id, parent_session_key, spawned_by, created_via, harness, model_provider, model,
                status, title, started, latest, ended, event_count, last_seq, rewrite, cold, schema_version, legacy,
                partial, stamp, events)
  static constexpr json::Form JSON_FORM{.array_form = true, .omitted = "legacy, partial"};
};

/// The windows that share a conversation key, oldest first.
struct Conversation {
  std::string id;
  std::string key;
  std::vector<Session> windows;

  RECORD_FIELDS(id, key, windows)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

}  // namespace zarvick::openclaw
