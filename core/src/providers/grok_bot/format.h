#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "json/value.h"
#include "providers/grok_bot/descriptor.h"
#include "providers/kit/fields.h"

// A replica is {"schemaVersion": 1, "value": {"entries", "persistedAt"}} and holds only a conversation's latest
// entries. An account's roster, {"value": {"rows"}}, names its conversations.

namespace zarvick::grok_bot {

inline constexpr kit::Label LABEL{SOURCE, "Grok Bot", "GROK_BOT"};
inline constexpr kit::Fields FIELDS{LABEL};

/// It points into its replica.
struct Entry {
  const json::Value& record;
  std::string_view kind;
  std::string_view id;
  int64_t time_ms;
};

Result<void> check_schema_version(std::optional<int64_t> version);

/// The entries that have a kind, an id and a time; of those that share an id, the first.
Result<std::vector<Entry>> parse_replica(const json::Value& replica);
/// The record as an entry, if it has a kind, an id and a time.
std::optional<Entry> kept_entry(const json::Value& record);

/// Whether the role of a message, or the speaker of a call's turn, is the user or the assistant.
bool is_participant(const json::Value& name);

/// The entry's own time, or that of a voice call's last turn.
std::optional<int64_t> entry_latest_time(const json::Value& entry);

/// Empty when the roster's row says that the conversation has no title, and absent when it says nothing usable.
TextView entry_title(const json::Value& roster_row);

}  // namespace zarvick::grok_bot
