#pragma once

#include "source/sweep.h"

namespace zarvick::opencode {

/// Sweeps OpenCode's databases or, when it has none, its storage directory.
extern const SweepHooks SWEEP_HOOKS;

}  // namespace zarvick::opencode
