#pragma once

// What the sync state keeps of each rollout that was read: one short text, so that a sweep compares an unchanged
// rollout's stamp without parsing an object for it. "STAMP" alone marks a file without a first line to name its
// thread; "STAMP MARKERS KIND SESSION" names the thread (KIND is "s" for a session of its own, "a" for a subagent's)
// and the generation of state markers that the read wrote.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "providers/codex/rollout/meta.h"

namespace zarvick::codex {

inline constexpr std::string_view ROLLOUTS_SECTION = "codex_rollouts_v7";

struct RolloutEntry {
  std::string_view stamp;
  /// Absent when the read found no thread.
  std::optional<std::string_view> session;
  bool subagent = false;
  int64_t state_markers = 0;

  /// Absent when the value is no entry.
  static std::optional<RolloutEntry> of(const json::Value& value);
};

/// The entry of a rollout that was read at this stamp. Without a meta it only keeps the file from being opened again.
json::Value rollout_entry(std::string_view stamp, const std::optional<CodexRolloutMeta>& meta);

/// An entry that an earlier version wrote, which may be an object, in the text form; absent when the rollout must be
/// read again for a capture that the object does not vouch for.
json::Value rollout_entry_of_earlier(const json::Value& entry);

}  // namespace zarvick::codex
