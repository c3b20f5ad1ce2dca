#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "providers/grok/session.h"
#include "sql/connection.h"

namespace zarvick::grok {

struct WrittenChat {
  uint64_t history_rows = 0;
  uint64_t events = 0;
  uint64_t marker_changes = 0;
  uint64_t spawn_calls = 0;
  uint64_t encrypted_reasoning = 0;
  /// The rows without a time of their own that took their turn's start or the time of the row before.
  uint64_t times_inherited = 0;
  /// Those that had to take the session's creation time.
  uint64_t times_from_created = 0;
  std::optional<std::string> first_prompt;
  /// By turn, the event that carries its usage: its last text, else its last tool use, else its last thought.
  std::map<size_t, std::string> usage_carriers;
};

/// Writes the rows of the chat history, with the times, turns and ids that the updates stream has for them.
Result<WrittenChat> write_chat(sql::Connection& store, const Session& session);

}  // namespace zarvick::grok
