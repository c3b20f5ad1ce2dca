#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "providers/deepagents/format.h"

// From the MessagePack blobs of checkpoints and writes to messages. Any bytes may be handed in: all work is bounded.
namespace zarvick::deepagents {

inline constexpr uint64_t MAX_BLOB_BYTES = 8 << 20;

/// When the checkpoint was made, in milliseconds.
Result<int64_t> checkpoint_ts(std::string_view blob);

/// The messages that the checkpoint holds itself; absent when it has no list of them.
Result<std::optional<std::vector<Message>>> checkpoint_messages(std::string_view blob);

/// One write to the channel "messages".
struct MessagesWrite {
  std::vector<Message> messages;
  /// They replace all earlier ones instead of following them.
  bool overwrites = false;
};

Result<MessagesWrite> decode_write(std::string_view blob);

/// A thread's messages while its writes are applied. A message whose id is there already takes that one's place.
class MessageFold {
 public:
  /// From a checkpoint's own messages, whose ids must differ.
  static Result<MessageFold> start(std::vector<Message> messages);

  Result<void> apply_write(MessagesWrite write);
  std::vector<Message> finish() &&;

 private:
  Result<void> apply_message(Message message);

  /// A removed message leaves an empty slot.
  std::vector<std::optional<Message>> slots_;
  std::unordered_map<std::string, size_t> slot_of_;
};

}  // namespace zarvick::deepagents
