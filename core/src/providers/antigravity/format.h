#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "ingest/rows.h"
#include "json/value.h"
#include "providers/antigravity/descriptor.h"
#include "providers/kit/jsonl.h"
#include "providers/kit/label.h"

// A transcript has one line for each step of a conversation. Steps are numbered, and need not be in order.

namespace zarvick::antigravity {

inline constexpr kit::Label LABEL{SOURCE, "Antigravity", "ANTIGRAVITY"};

/// A step's record, and what that says. It borrows from the record.
struct Step {
  const json::Value* record = nullptr;
  uint64_t index = 0;
  int64_t time_ms = 0;
  std::string_view type;
  /// Whose turn the step is, whatever its status; absent for the work between turns.
  std::optional<Role> speaker;
  bool is_done = false;
  /// It is done or has failed.
  bool is_settled = false;
  bool is_truncated = false;

  /// What was written of the step is not yet all there is to it.
  bool is_open() const { return !is_settled || is_truncated; }
  /// The content; of the user's, only the request when it comes in its usual envelope.
  TextView text() const;
};

/// The checked records. With `cut` set the bytes are the head of a longer file, and may end inside a line.
Result<kit::Jsonl> parse_transcript(std::string_view bytes, bool cut = false);

/// The steps of these records, in the same order.
Result<std::vector<Step>> read_steps(std::span<const json::Value> records);

}  // namespace zarvick::antigravity
