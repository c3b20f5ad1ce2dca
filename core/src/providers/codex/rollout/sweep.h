#pragma once

#include "base/error.h"
#include "providers/codex/session_places.h"
#include "source/sweep.h"

namespace zarvick::codex {

/// Reads what is new in the rollouts under the Codex home, each file in one transaction, and answers the prompts
/// added. The sessions that it reads join `places` and `touched`. The first error ends it.
Result<uint64_t> codex_rollout_sweep(SweepContext& context, std::string_view home, SessionPlaces& places,
                                     SessionIds& touched);

}  // namespace zarvick::codex
