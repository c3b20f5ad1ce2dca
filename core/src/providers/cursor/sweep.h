#pragma once

#include "source/sweep.h"

namespace zarvick::cursor {

/// Indexes every transcript that has grown or was rewritten, all in one transaction. One that cannot be opened is
/// skipped; one that is replaced while it is being indexed fails the phase, of which nothing is then kept.
extern const SweepHooks SWEEP_HOOKS;

}  // namespace zarvick::cursor
