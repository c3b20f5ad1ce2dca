#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace zarvick::mistral_vibe {

/// A session as of one record of its journal.
struct SessionState {
  json::Value snapshot;
  json::Object runtime;
  /// Never goes back from one change of the snapshot to the next.
  uint64_t watermark = 0;
};

/// Folds a segment's records into the state, and answers how many there were. Each must carry its own digest, that of
/// the record before it and the next sequence number, and the last must be complete.
Result<uint64_t> replay_journal(std::string_view segment, uint64_t first_sequence, SessionState& state);

}  // namespace zarvick::mistral_vibe
