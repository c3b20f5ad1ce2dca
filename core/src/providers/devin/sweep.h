#pragma once

#include "source/sweep.h"

namespace zarvick::devin {

/// Retires the sessions that Devin no longer shows and rewrites those that have changed, all from one state of its
/// database. A session that cannot be read stops no other; the error names them all.
extern const SweepHooks SWEEP_HOOKS;

}  // namespace zarvick::devin
