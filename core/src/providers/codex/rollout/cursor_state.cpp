#include "providers/codex/rollout/cursor_state.h"

namespace zarvick::codex {

FoldProgress::FoldProgress(CodexCursorState start) : working_(start), checkpoint_(std::move(start)) {
  checkpoint_.state_markers = STATE_MARKERS_VERSION;
  checkpoint_.fork_replay = FORK_REPLAY_VERSION;
}

void FoldProgress::number_tool_result(ToolResultFacts& facts, std::string_view call_id) {
  working_.tool_results.number(facts, call_id);
  results_since_checkpoint_.emplace_back(call_id);
}

void FoldProgress::take_checkpoint() {
  static_cast<FoldState&>(checkpoint_) = working_;
  ToolResultFacts unused;
  for (const std::string& call_id : results_since_checkpoint_) checkpoint_.tool_results.number(unused, call_id);
  results_since_checkpoint_.clear();
}

}  // namespace zarvick::codex
