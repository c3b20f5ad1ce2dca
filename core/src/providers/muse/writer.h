#pragma once

#include <cstdint>

#include "providers/muse/transcript.h"
#include "sql/connection.h"

namespace zarvick::muse {

struct WriteSummary {
  uint64_t events = 0;
  uint64_t marker_changes = 0;
  uint64_t encrypted_reasoning = 0;
  uint64_t unattached_usage_steps = 0;
  uint64_t spawn_calls = 0;
  uint64_t results_without_outcome = 0;
};

/// Makes the store show exactly this read of a log that has metadata, in the caller's transaction. A subagent's session
/// keeps its rows, but stays out of the prompt history and the catalog.
Result<WriteSummary> write_muse_session(sql::Connection& store, const Log& log);

}  // namespace zarvick::muse
