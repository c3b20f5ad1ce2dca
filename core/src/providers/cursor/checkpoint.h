#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "transcript/file_cursor.h"

// How far each transcript has been indexed: a `FileCursor` by path, in the sync state.

namespace zarvick::cursor {

inline constexpr std::string_view CURSORS_SECTION = "cursor_events_v3";

/// The complete lines that a transcript has gained; all of them when it is new or was rewritten.
struct NewLines {
  uint64_t start_offset = 0;
  uint64_t end_offset = 0;
  int64_t modified_ms = 0;
  /// Of the bytes that the next cursor covers.
  TranscriptIdentity identity;
};

struct TranscriptPlan {
  /// Absent when the stored cursor stays.
  std::optional<FileCursor> next_cursor;
  /// Absent when there is nothing to index.
  std::optional<NewLines> lines;
};

/// `stored` is the transcript's entry, or the absent value. A file that has settled is not opened.
Result<TranscriptPlan> cursor_sweep_file(std::string_view path, const json::Value& stored);

/// The plan for all of a transcript, which has both its parts even when the transcript is empty.
Result<TranscriptPlan> plan_whole_transcript(std::string_view path);

/// Moves the stored cursor to where a hydration has read, so that the next sync does not index those bytes again.
/// Failing to save it costs only a warning.
Result<void> hydrate_cursor_transcript(std::string_view database_path, std::string_view path, uint64_t consumed);

}  // namespace zarvick::cursor
