#pragma once

#include "source/sweep.h"

namespace zarvick::muse {

/// Rewrites each session together with its subagents when any of their logs has changed.
extern const SweepHooks SWEEP_HOOKS;

}  // namespace zarvick::muse
