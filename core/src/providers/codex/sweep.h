#pragma once

#include "source/sweep.h"

namespace zarvick::codex {

/// One phase: the rollouts, the threads that only the databases hold, the prompt history, then the threads' names.
extern const SweepHooks SWEEP_HOOKS;

}  // namespace zarvick::codex
