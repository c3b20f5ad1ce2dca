#pragma once

#include <cstdint>

#include "base/error.h"
#include "source/sweep.h"

namespace zarvick::claude {

/// Imports the lines that were appended to "history.jsonl" since the last sync, and answers the prompts added.
/// A long backlog is committed in batches, each with a checkpoint of the sync state.
Result<uint64_t> import_prompt_history_file(SweepContext& context);

}  // namespace zarvick::claude
