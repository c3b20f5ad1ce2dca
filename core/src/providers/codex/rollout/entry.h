#pragma once

// What the sync state keeps of each rollout that was read: an object with the file's stamp as the sweep saw it and,
// when the first line named a thread, that thread, whether it is a subagent's, and the stamps of what the read
// captured ("state_markers", "codex_image_capture_v1"). An entry of the stamp alone keeps a file whose first line names
// no thread from being opened again until it changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "providers/codex/rollout/meta.h"

namespace zarvick::codex {

inline constexpr std::string_view ROLLOUTS_SECTION = "codex_rollouts_v7";

struct RolloutEntry {
  /// Empty when the entry has none, which no file's stamp equals.
  std::string_view stamp;
  /// Absent when the read found no thread.
  std::optional<std::string_view> session;
  bool subagent = false;
  int64_t state_markers = 0;
  /// Whether the read captured the images of user messages.
  bool captures_images = false;

  /// Absent when the value is no entry.
  static std::optional<RolloutEntry> of(const json::Value& value);
};

/// The entry of a rollout that was read at this stamp. Without a meta it only keeps the file from being opened again.
json::Value rollout_entry(std::string_view stamp, const std::optional<CodexRolloutMeta>& meta);

/// An entry that an earlier version wrote, as this one writes it: an object that vouches for the capture of images, or
/// a text "STAMP" or "STAMP MARKERS KIND SESSION" (KIND "s" for a session of its own, "a" for a subagent's); absent
/// when the rollout must be read again.
json::Value rollout_entry_of_earlier(const json::Value& entry);

}  // namespace zarvick::codex
