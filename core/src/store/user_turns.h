#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "json/record.h"
#include "sql/connection.h"
#include "store/page.h"
#include "store/session_identity.h"

namespace zarvick {

/// Of the pages of tool calls, file edits, markers and user turns.
inline constexpr uint32_t EVIDENCE_PAGE_CONTRACT_VERSION = 4;

enum class UserTurnBlockKind { Text, ToolResult };
ENUM_NAMES(UserTurnBlockKind, "text", "tool_result")

/// One event row of a turn.
struct UserTurnBlock {
  UserTurnBlockKind kind = UserTurnBlockKind::Text;
  std::optional<std::string> tool_use_id;
  int64_t byte_len = 0;
  /// Absent while the outcome is unknown.
  std::optional<bool> is_error;

  RECORD_FIELDS(kind, tool_use_id, byte_len, is_error)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

/// One thing handed to the assistant: a prompt, or the tool results of one message.
struct UserTurnEntry {
  int64_t id = 0;
  std::string source;
  std::string session_id;
  std::optional<std::string> message_id;
  /// The nearest other messages, of any role.
  std::optional<std::string> preceding_message_id;
  std::optional<std::string> following_message_id;
  int64_t ts_ms = 0;
  std::vector<UserTurnBlock> blocks;

  RECORD_FIELDS(id, source, session_id, message_id, preceding_message_id, following_message_id, ts_ms, blocks)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

struct UserTurnsPage {
  uint32_t contract_version = EVIDENCE_PAGE_CONTRACT_VERSION;
  std::string source;
  std::string session_id;
  std::vector<UserTurnEntry> user_turns;
  std::optional<EventCursor> next_cursor;

  RECORD_FIELDS(contract_version, source, session_id, user_turns, next_cursor)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

/// The turns of the session's main thread in time order, from one state of the store. `limit` is clamped by
/// `page_size`.
Result<UserTurnsPage> user_turns_page(sql::Connection& store, SessionKey session, int64_t limit,
                                      std::optional<EventCursor> after);

}  // namespace zarvick
