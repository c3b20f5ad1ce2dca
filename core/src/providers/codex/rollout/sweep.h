#pragma once

#include "base/error.h"
#include "providers/codex/session_places.h"
#include "source/sweep.h"

namespace zarvick::codex {

/// Reads what is new in the rollouts under the Codex home, each file in one transaction, and answers the prompts
/// added. The sessions that it reads join `places` and `touched`. The first error ends it.
Result<uint64_t> codex_rollout_sweep(SweepContext& context, std::string_view home, SessionPlaces& places,
                                     SessionIds& touched);

/// Decides the rollouts whose entries name one of these threads, for a sweep that reads only the files that changed and
/// has written the threads after the rollout sweep. Concludes nothing about the other rollouts.
Result<uint64_t> codex_rollouts_of_threads_sweep(SweepContext& context, std::string_view home, SessionPlaces& places,
                                                 SessionIds& touched, const SessionIds& threads);

}  // namespace zarvick::codex
