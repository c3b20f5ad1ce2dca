#pragma once

#include <optional>
#include <string>
#include <vector>

#include "providers/grok/chat.h"
#include "providers/grok/descriptor.h"
#include "providers/grok/sidecars.h"
#include "providers/grok/summary.h"
#include "providers/grok/updates.h"
#include "store/session_identity.h"

namespace zarvick::grok {

/// All that one session's directory holds.
struct Session {
  std::string id;
  /// The chat history's path, as text.
  std::string raw_path;
  Summary summary;
  int64_t created_ms = 0;
  int64_t first_activity_ms = 0;
  int64_t last_activity_ms = 0;
  std::vector<std::string> models;
  std::optional<std::string> last_assistant_text;
  std::vector<ChatMessage> messages;
  /// Empty when the session has no stream.
  Updates updates;
  bool has_updates_stream = false;
  std::vector<SidecarMarker> markers;
  std::vector<SubagentFile> subagents;

  SessionKey key() const { return {SOURCE, id}; }
};

/// Reads every file of the session, or fails: a file that is there but unreadable never yields a partial session.
Result<Session> parse_grok_session(std::string_view chat_history);

}  // namespace zarvick::grok
