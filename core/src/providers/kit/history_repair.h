#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/record.h"
#include "providers/kit/history.h"

// The history step of the sources that keep no list of their prompts: every row of a session must be found again in
// the user messages that the store holds.
namespace zarvick::kit {

/// A stored text that a user typed.
struct UserText {
  std::string session_id;
  int64_t ts_ms = 0;
  std::optional<std::string> message_id;
  std::string event_uid;
  std::string text;
  std::optional<std::string> project;

  RECORD_FIELDS(session_id, ts_ms, message_id, event_uid, text, project)
};

struct PlaceInMessage {
  /// Names the message within its session and time.
  std::string message;
  /// Texts at the same position keep their stored order.
  uint64_t position = 0;
};

/// How a source's prompts are made of its user texts. The texts of one message are joined by line feeds.
struct PromptRule {
  /// Null when each text is a message of its own.
  PlaceInMessage (*place)(const UserText& text) = nullptr;
  /// From the joined texts to the prompt; null when they are the prompt.
  std::string (*project_text)(std::string joined) = nullptr;
  /// A prompt's project is the event's, where that has one, rather than its directory.
  bool prefers_event_project = false;
  /// See `Carrier`.
  bool refreshes_project = true;
};

/// Gives each history row of the session to the session that has such a message at its time, itself if it can and
/// otherwise the one with the smallest id, and deletes the rows that no session has.
Result<void> repair_history(sql::Connection& store, SessionKey session, const PromptRule& rule);

/// Fits `HistoryStep`.
template <const PromptRule& RULE>
Result<void> repair_history_by(sql::Connection& store, SessionKey session, const RowKeys&) {
  return repair_history(store, session, RULE);
}

}  // namespace zarvick::kit
