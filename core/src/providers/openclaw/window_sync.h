#pragma once

// Reading only what a conversation has gained. Its entry in the sync state is {"stamp", "windows"}, and holds for each
// window enough of its end to tell an append from a rewrite.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "providers/openclaw/database.h"
#include "providers/openclaw/snapshot.h"

namespace zarvick::openclaw {

enum class WindowReadMode { Nothing, Append, Whole };

/// What to read of one window.
struct WindowRead {
  WindowReadMode mode = WindowReadMode::Whole;
  /// Where an append begins.
  int64_t first_seq = 0;
};

/// One read for each window; absent when the conversation must be read and written whole.
using WindowSummary = std::optional<std::vector<WindowRead>>;

/// Whether the entry was made of the conversation as it is now, by this version of the plugin.
bool is_current_entry(const json::Value& entry, const Conversation& conversation);
/// What has changed since the entry was made. One that is damaged only makes the conversation be read whole.
Result<WindowSummary> window_summary(AgentDatabase& database, const Conversation& conversation,
                                     const json::Value& entry);
/// The conversation with the events that the summary asks for.
Result<Conversation> read_windows(AgentDatabase& database, Conversation conversation, const WindowSummary& summary);
/// The entry to keep once the conversation is written.
Result<json::Value> stamp_entry(AgentDatabase& database, const Conversation& conversation);

}  // namespace zarvick::openclaw
