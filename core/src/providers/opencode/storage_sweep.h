#pragma once

#include <cstdint>

#include "base/error.h"
#include "providers/opencode/roots.h"
#include "providers/opencode/sweep_state.h"

namespace zarvick::opencode {

/// Writes the sessions whose files have changed, and answers the new prompts. A session or a folder that fails stops
/// no other; the error names them all. Sessions that are gone keep their rows.
Result<uint64_t> import_opencode_storage_dir(SweepState& state, const Roots& roots);

}  // namespace zarvick::opencode
