#pragma once

#include <cstdint>

#include "providers/grok/chat_writer.h"
#include "providers/grok/turn_usage.h"

namespace zarvick::grok {

struct WriteSummary {
  WrittenChat chat;
  /// Those of the chat and of the files beside it.
  uint64_t marker_changes = 0;
  /// The turns whose own usage found an event to carry it.
  uint64_t turns_with_usage = 0;
  /// Present when the usage log has rows for the session.
  std::optional<TurnCoverage> log_coverage;
};

/// Makes the store show exactly this read of the session, in the caller's transaction: what an earlier read wrote and
/// this one does not is retired.
Result<WriteSummary> write_grok_session(sql::Connection& store, const Session& session);

}  // namespace zarvick::grok
