#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "ingest/presence.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// The table `history` holds a prompt once for each source and time, under whichever session stored it first. So when a
// session loses a prompt, the row may have to move to another session instead of going.

namespace zarvick::kit {

/// "{time}:{prompt hash}", which names a history row within its source.
std::string history_key(int64_t timestamp_ms, std::string_view prompt_hash);

/// Settles the history rows of a session whose latest read produced only the `kept` ones.
using HistoryStep = Result<void> (*)(sql::Connection& store, SessionKey session, const RowKeys& kept);

/// The usual step. A row is matched with the user message that has its text at its time, the session's own first and
/// otherwise that of the smallest session id. Matched rows take that message's project; rows that are not kept also
/// move to its session, or are deleted when nothing matches.
Result<void> reconcile_history_rows(sql::Connection& store, SessionKey session, const RowKeys& kept);

/// A stored text that a user typed.
struct UserText {
  std::string session_id;
  int64_t ts_ms = 0;
  std::optional<std::string> message_id;
  std::string event_uid;
  /// The number that follows the message's id in the event's uid, or zero.
  int64_t block_index = 0;
  std::string text;
  std::optional<std::string> project;

  RECORD_FIELDS(session_id, ts_ms, message_id, event_uid, block_index, text, project)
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
  /// A prompt's project, in terms of the columns of its event.
  std::string_view project_sql = "cwd";
  /// Whether a row that stays where it is takes that project too.
  bool refreshes_project = true;
};

/// The usual step, for a source whose prompts follow a rule of its own.
Result<void> repair_history(sql::Connection& store, SessionKey session, const RowKeys& kept, const PromptRule& rule);

/// Fits `HistoryStep`.
template <const PromptRule& RULE>
Result<void> repair_history_by(sql::Connection& store, SessionKey session, const RowKeys& kept) {
  return repair_history(store, session, kept, RULE);
}

/// What follows FROM to select the history rows `h` of session (?1, ?2) that managed remote evidence names.
inline constexpr std::string_view REMOTE_BACKED_HISTORY =
    "observation_evidence oe CROSS JOIN history h "
    "WHERE oe.source = ?1 AND oe.session_id = ?2 AND oe.location = 'remote' "
    "AND h.source = oe.source AND h.session_id = oe.session_id "
    "AND h.timestamp_ms = json_extract(oe.payload_json, '$.item.record.payload.timestamp_ms') "
    "AND h.prompt = json_extract(oe.payload_json, '$.item.record.payload.prompt') "
    "AND json_extract(oe.payload_json, '$.item.managed') = 1 "
    "AND json_extract(oe.payload_json, '$.item.record.kind') = 'history'";

}  // namespace zarvick::kit
