#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "providers/codex/rollout/record_rows.h"

namespace zarvick::codex {

/// What the catalog and a sync's report take from the messages of one read.
struct MessageSummary {
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_assistant_text;
  uint64_t prompts_added = 0;
};

/// The messages of one read of a rollout. Of the two copies of a message, which are neighbours, the first is kept.
class Messages {
 public:
  explicit Messages(RecordRows& rows) : rows_(rows) {}

  enum class Outcome { NoMessage, Written, Duplicate };
  /// Must be shown every record, as one that is no message keeps two equal texts apart.
  Result<Outcome> write(const RolloutRecord& record);

  /// The end of a turn repeats its answer.
  void note_last_agent_message(const json::Value& payload);
  const MessageSummary& summary() const { return summary_; }

 private:
  Result<void> write_images(const RolloutRecord& record, const std::optional<MessageCopy>& message);
  Result<Outcome> write_user_message(const RolloutRecord& record, const MessageCopy& message);
  Result<void> write_prompt(std::string_view prompt, int64_t ts_ms);
  Result<bool> is_assistant_duplicate(const RolloutRecord& record, const MessageCopy& message);
  Result<Outcome> write_assistant_message(const RolloutRecord& record, MessageCopy message);
  Result<Outcome> write_reasoning(const RolloutRecord& record);
  Result<Outcome> write_reasoning_summary(const RolloutRecord& record);
  Result<bool> is_thinking_twin(std::string_view uid, std::string_view text);
  Result<bool> has_own_thinking_twin(std::string_view uid, std::string_view text);
  void note_thinking(std::string uid, std::string_view text);

  RecordRows& rows_;
  /// Whether the session held no thinking when this read first looked, so that every thinking in the store is one
  /// that this read wrote. Its twins are then found among those, without going through all of the session's events.
  std::optional<bool> holds_only_own_thinking_;
  /// The thinking that this read wrote in the request span `own_thinking_span_`, by a hash of its text.
  uint64_t own_thinking_span_ = 0;
  std::map<uint64_t, std::vector<std::string>> own_thinking_;
  MessageSummary summary_;
  std::optional<MessageCopy> previous_answer_;
  uint64_t previous_answer_line_ = 0;
};

}  // namespace zarvick::codex
