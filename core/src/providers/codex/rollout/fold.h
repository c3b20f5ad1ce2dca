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
  /// The rollout took over from its thread's capture, which is gone, and was read from its start.
  bool took_over_capture = false;
  /// Some lines were the parent's, and an earlier read may have taken the session's texts from them.
  bool replay_applied = false;
  AcquisitionReport report;
};

/// Turns the rollout's records into rows, from `cursor` on or from the start when that no longer holds, and moves the
/// cursor to the last checkpoint. A read from the start writes the rows of lines in place and drops those that the
/// lines no longer yield. Runs in the caller's transaction. A line that `parsed` holds as it reads is not parsed again.
Result<CodexRolloutFoldResult> fold_codex_rollout_file(sql::Connection& store, std::string_view path,
                                                       const CodexRolloutMeta& meta, TranscriptCursorState& cursor,
                                                       ParsedLines parsed = {});

}  // namespace zarvick::codex
