#pragma once

// A tool call takes several records: the model's request, the output it was shown and, for some tools, an event that
// tells how the work ended. Only that event knows whether the call failed, and it may come before or after the output.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "providers/codex/rollout/record_rows.h"

namespace zarvick::codex {

/// The tool calls of one read of a rollout.
class ToolCalls {
 public:
  explicit ToolCalls(RecordRows& rows) : rows_(rows) {}

  /// Does nothing for a record that is not about a tool call.
  Result<void> write(const RolloutRecord& record);

  /// Whether the model's request for this call was read.
  bool has_call(std::string_view call_id) const { return calls_.contains(call_id); }
  /// The completed item of a command whose call was read: only its outcome is new.
  Result<void> end_command_item(const RolloutRecord& record);
  /// The completed item of a patch, which stands in for its end where that is not written.
  Result<void> end_file_change(const RolloutRecord& record);

  enum class Turn { Complete, Open };
  /// Gives the results written so far their status. While the turn is open, only a failure is certain.
  Result<void> settle_tool_result_statuses(Turn turn);

 private:
  struct PendingResult {
    std::string event_uid;
    std::string call_id;
    /// Written again with the outcome that an earlier read settled, which its turn may not settle again.
    bool carries_outcome = false;
  };

  Result<void> write_call(const RolloutRecord& record, std::string_view call_id);
  Result<void> write_output(const RolloutRecord& record, std::string_view call_id, const json::Value& output);
  Result<void> end_command(const RolloutRecord& record, std::string_view call_id);
  Result<void> end_patch(const RolloutRecord& record, std::string_view call_id);
  Result<void> end_mcp_call(const RolloutRecord& record, std::string_view call_id);
  Result<void> end_web_search(const RolloutRecord& record, std::string_view call_id);
  Result<void> set_outcome(std::string_view call_id, bool failed, std::string_view signal);
  Result<void> note_outcome(std::string_view call_id, bool failed, std::string_view signal);

  RecordRows& rows_;
  std::vector<PendingResult> pending_results_;
  /// By call id, what showed that the call failed.
  std::map<std::string, std::string_view, std::less<>> error_signals_;
  std::set<std::string, std::less<>> calls_;
};

}  // namespace zarvick::codex
