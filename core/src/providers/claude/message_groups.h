#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "providers/claude/normalize.h"

namespace zarvick::claude {

/// The lines of one message that are held back at most; more are passed on as they stand.
inline constexpr uint64_t MAX_HELD_BYTES = 8 << 20;

struct LinePosition {
  uint64_t offset = 0;
  uint64_t index = 0;
};

/// Passes records on in order, but holds those of an assistant message back while their rows depend on what follows.
class MessageGroups {
 public:
  using Sink = std::function<Result<void>(const TranscriptRecord& record)>;

  struct HeldRecord {
    std::string line;
    json::Value value;
  };

  struct HeldAssistantGroup {
    std::string message_id;
    LinePosition start;
    std::vector<HeldRecord> records;
    uint64_t bytes = 0;
  };

  /// Blank thinking is always held. With `hold_until_stop`, so is a message that is still being streamed.
  MessageGroups(Sink sink, bool hold_until_stop) : sink_(std::move(sink)), hold_until_stop_(hold_until_stop) {}

  /// `line` is the record's, with its line end.
  Result<void> add(std::string_view line, json::Value record, LinePosition position);
  /// Ends the held message, if there is one.
  Result<void> flush();

  const std::optional<HeldAssistantGroup>& held() const { return held_; }
  /// Whether a message was ended because of its size.
  bool overflowed() const { return overflowed_; }

 private:
  Result<void> hold(std::string_view line, json::Value record, bool ends_message);

  Sink sink_;
  bool hold_until_stop_;
  std::optional<HeldAssistantGroup> held_;
  bool overflowed_ = false;
};

}  // namespace zarvick::claude
