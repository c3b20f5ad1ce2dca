#pragma once

#include <optional>

#include "providers/codex/rollout/messages.h"
#include "providers/codex/rollout/meta.h"
#include "source/acquisition_report.h"
#include "transcript/cursor_state.h"
#include "transcript/parsed_lines.h"

namespace zarvick::codex {

/// What one read found in the lines that it folded.
struct CodexRolloutFoldResult {
  std::optional<int64_t> first_activity_ms;
  std::optional<int64_t> last_activity_ms;
  MessageSummary messages;
  uint64_t events_written = 0;
  bool read_from_start = false;
  /// Some lines were the parent's, and an earlier read may have taken the session's texts from them.
  bool replay_applied = false;
  AcquisitionReport report;
};

/// What a read from the start does with the rows that the file's lines made before.
enum class LineRows {
  Kept,      ///< A hydration rewrites them where they are, so that their ids stay.
  Replaced,  ///< A sweep replaces them, since lines may have moved in a rewritten file.
};

/// Turns the rollout's records into rows, from `cursor` on or from the start when that no longer holds, and moves the
/// cursor to the last checkpoint. Runs in the caller's transaction. A line that `parsed` holds as it reads is not
/// parsed again.
Result<CodexRolloutFoldResult> fold_codex_rollout_file(sql::Connection& store, std::string_view path,
                                                       const CodexRolloutMeta& meta, TranscriptCursorState& cursor,
                                                       LineRows line_rows, ParsedLines parsed = {});

}  // namespace zarvick::codex
