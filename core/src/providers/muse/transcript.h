#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "providers/kit/fields.h"
#include "providers/muse/descriptor.h"
#include "providers/muse/format.h"
#include "store/session_identity.h"

namespace zarvick::muse {

struct Event {
  /// The record's id, else one made of its sequence number, else one made of the event's position.
  std::string key;
  /// A run is one cycle from a prompt to its answer.
  Text run_id;
  int64_t recorded_at_ms = 0;
  RecordKind kind;

  /// Null for an event of another kind.
  template <class Kind>
  const Kind* as() const {
    return std::get_if<Kind>(&kind);
  }
};

struct Transcript {
  SessionMetadata metadata;
  /// The timed records of the session's own stream that are understood, without the header.
  std::vector<Event> events;
  /// The complete lines that are neither blank nor a JSON object.
  uint64_t unparsed_lines = 0;

  SessionKey key() const { return {SOURCE, metadata.session_id}; }
  kit::TimeSpan activity() const;
  /// Each once, in the order of their first use.
  std::vector<std::string> models() const;
};

/// One log, and the logs of the subagents that its session spawned.
struct Log {
  std::string path;
  /// Absent when the log has no session metadata.
  std::optional<Transcript> transcript;
  /// Absent when they were not looked for.
  std::optional<std::vector<Log>> subagents;
};

/// The log alone. Invalid UTF-8 reads as U+FFFD, and a last line that is still being written is left out.
Result<Log> read_muse_transcript(std::string_view path);

/// The log and, if it has metadata, the subagents' logs at every depth.
Result<Log> read_muse_session(std::string_view path);

}  // namespace zarvick::muse
