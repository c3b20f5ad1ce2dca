#pragma once

// What the fold of a rollout remembers from one read to the next. Its cursor only ever stands at a checkpoint, the end
// of a turn that left nothing open; the lines after it are folded again, into the same rows.

#include <optional>
#include <string>
#include <vector>

#include "ingest/tool_result_facts.h"
#include "providers/codex/rollout/format.h"
#include "providers/codex/rollout/token_totals.h"

namespace zarvick::codex {

/// The generations of the fold. What an older one has read is read again.
inline constexpr int64_t STATE_MARKERS_VERSION = 2;
inline constexpr int64_t FORK_REPLAY_VERSION = 3;

/// The part of the state that does not grow with the rollout.
struct FoldState {
  uint64_t next_line_index = 0;
  std::optional<std::string> model;
  /// The running totals that the next report's usage is counted from.
  std::optional<CodexTokenTotals> prev_totals;
  uint64_t request_span = 0;
  /// Rises whenever `prev_totals` is replaced.
  uint64_t baseline_generation = 0;
  /// The event that the next usage belongs to.
  std::optional<std::string> untokened_assistant_uid;
  bool saw_model_output = false;
  std::optional<std::string> turn_id;
  /// Of the last turn context that was written as a marker.
  std::optional<std::string> turn_context_digest;
  /// The user's message, if the record just before was one.
  std::optional<MessageCopy> previous_human_message;
  /// The marker of a fork replay whose totals stand in `prev_totals` on trial.
  std::optional<std::string> inherited_baseline_marker;
};

struct CodexCursorState : FoldState {
  ToolResultIndexer tool_results;
  int64_t state_markers = 0;
  int64_t fork_replay = 0;

  RECORD_FIELDS(next_line_index, model, prev_totals, request_span, baseline_generation, untokened_assistant_uid,
                saw_model_output, tool_results, turn_id, turn_context_digest, previous_human_message,
                inherited_baseline_marker, state_markers, fork_replay)
  static constexpr json::Form JSON_FORM{
      .defaulted = "*",
      .omitted =
          "model, prev_totals, untokened_assistant_uid, tool_results, turn_id, turn_context_digest, "
          "previous_human_message, inherited_baseline_marker"};
};

/// The state as one read changes it, and as it was at the last checkpoint.
class FoldProgress {
 public:
  explicit FoldProgress(CodexCursorState start);

  FoldState& state() { return working_; }
  void number_tool_result(ToolResultFacts& facts, std::string_view call_id);

  /// Costs only what was added since the last one.
  void take_checkpoint();
  const CodexCursorState& checkpoint() const { return checkpoint_; }

 private:
  CodexCursorState working_;
  CodexCursorState checkpoint_;
  std::vector<std::string> results_since_checkpoint_;
};

}  // namespace zarvick::codex
