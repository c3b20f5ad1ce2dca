#pragma once

#include "ingest/rows.h"
#include "providers/codex/rollout/cursor_state.h"
#include "providers/codex/rollout/meta.h"
#include "providers/codex/rollout/token_ledger.h"

namespace zarvick::codex {

/// Writes the rows of one read of a rollout, and fills in what they take from the session and from the fold's state.
class RecordRows {
 public:
  RecordRows(sql::Connection& store, const CodexRolloutMeta& meta, CodexCursorState start)
      : store(store), meta(meta), progress(std::move(start)) {}

  sql::Connection& store;
  const CodexRolloutMeta& meta;
  FoldProgress progress;
  FoldState& state = progress.state();
  TokenLedger tokens{store, meta, state};
  uint64_t events_written = 0;

  /// Adds the session, its directory and branch, and the turn.
  Result<void> add_event(SessionEventRow row);
  /// For what the model wrote: also adds the role, the model, the request and any usage that is waiting.
  Result<void> add_model_event(SessionEventRow row);
  /// Writes a usage that no event claimed as an event of its own, which has nothing but the usage.
  Result<void> book_unclaimed_usage();
  /// Adds the role and the kind, and numbers the result.
  Result<void> add_tool_result(SessionEventRow row, ToolResultFacts facts);

  /// A line has one marker at most. Adds the session and the uid; a time of 0 is none.
  Result<void> add_marker(uint64_t line, SessionMarkerRow row);
  /// For a line that an older fold did not understand.
  Result<void> drop_unknown_marker(uint64_t line);
};

}  // namespace zarvick::codex
