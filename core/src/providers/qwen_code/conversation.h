#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "ingest/rows.h"
#include "json/value.h"

namespace zarvick::qwen_code {

/// The records that share a "uuid", as one message. It points into them, and no pointer is null.
struct Message {
  /// The first of them, which gives whatever has no member here.
  const json::Value* record;
  /// The latest of their times.
  int64_t time_ms;
  std::vector<const json::Value*> parts = {};
  const json::Value* usage = &json::Value::absent();
  const json::Value* tool_call_result = &json::Value::absent();
  const json::Value* model = &json::Value::absent();

  /// Absent for what Qwen Code wrote on its own account, such as notices and injected prompts.
  std::optional<Role> role() const;
  /// A prompt as the user typed it; for any other message its parts' texts, one a line, without the thoughts.
  std::string text() const;
};

/// The messages from the root to the one that was written last, which leaves out the branches that a rewind abandoned.
/// None when the records, which `parse_records` has checked, are all artifacts.
Result<std::vector<Message>> merge_fragments(std::span<const json::Value> records);

/// The part's text, unless it is a thought.
TextView spoken_text(const json::Value& part);

}  // namespace zarvick::qwen_code
