#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ingest/tool_result_facts.h"
#include "providers/cursor/format.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick::cursor {

struct MessagePlace {
  SessionKey session;
  TextView project;
  /// Of the message's line. With a block's position it makes every id that the record does not give.
  uint64_t offset = 0;
  int64_t ts_ms = 0;
};

/// What the messages of one transcript add up to.
struct MessageTally {
  uint64_t events = 0;
  uint64_t delegation_calls = 0;
  std::optional<std::string> last_assistant_text;
  ToolResultIndexer results;
};

/// Writes an event for each block that carries something, with its tool call and file edits.
Result<void> write_message(sql::Connection& store, const Message& message, const MessagePlace& place,
                           MessageTally& tally);

}  // namespace zarvick::cursor
