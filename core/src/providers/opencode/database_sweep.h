#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "providers/opencode/sweep_state.h"

namespace zarvick::opencode {

/// Writes the sessions that have changed, each from the first database that holds it, and answers the new prompts.
/// A session or a database that fails stops no other; the error names them all. Sessions that are gone keep their rows.
Result<uint64_t> sweep_databases(SweepState& state, std::span<const std::string> paths);

}  // namespace zarvick::opencode
