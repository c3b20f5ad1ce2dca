#pragma once

#include <set>
#include <string>

#include "ingest/rows.h"
#include "providers/codex/rollout/cursor_state.h"
#include "providers/codex/rollout/meta.h"
#include "providers/codex/rollout/token_ledger.h"

namespace zarvick::codex {

/// The rows that an earlier read made of the session's rollout lines. A read from the start writes each of them again
/// in place, so that an unchanged row keeps its id and revision, and drops those that it did not write once it ends.
/// Until then the read takes them for absent, as a read into an empty session would find them.
class EarlierLineRows {
 public:
  EarlierLineRows() = default;
  static Result<EarlierLineRows> load(sql::Connection& store, std::string_view session_id);

  void note_event(std::string_view uid);
  void note_marker(std::string_view uid);
  /// Whether the event is one of those rows, not written again so far.
  bool holds_event(std::string_view uid) const { return events_.contains(uid); }
  /// As a JSON array, for a query that must pass over them.
  std::string events_text() const;
  Result<void> drop_unwritten(sql::Connection& store, std::string_view session_id);

 private:
  std::set<std::string, std::less<>> events_;
  std::set<std::string, std::less<>> markers_;
};

/// Writes the rows of one read of a rollout, and fills in what they take from the session and from the fold's state.
class RecordRows {
 public:
  RecordRows(sql::Connection& store, const CodexRolloutMeta& meta, CodexCursorState start, EarlierLineRows earlier)
      : store(store), meta(meta), earlier(std::move(earlier)), progress(std::move(start)) {}

  sql::Connection& store;
  const CodexRolloutMeta& meta;
  EarlierLineRows earlier;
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
  /// Adds the session.
  Result<void> add_marker(SessionMarkerRow row);
  /// For a line that an older fold did not understand.
  Result<void> drop_unknown_marker(uint64_t line);
};

}  // namespace zarvick::codex
