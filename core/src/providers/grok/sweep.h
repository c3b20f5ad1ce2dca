#pragma once

#include "source/sweep.h"

namespace zarvick::grok {

/// Rewrites each session whose directory has changed, then imports the usage log. A log that cannot be read does not
/// fail the phase.
extern const SweepHooks SWEEP_HOOKS;

}  // namespace zarvick::grok
