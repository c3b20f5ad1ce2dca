#pragma once

#include "source/sweep.h"

namespace zarvick::claude {

/// Imports the prompt history, then brings the store up to date with every transcript, one write unit for each.
/// A transcript that cannot be read does not stop the others; the first such failure is the result.
extern const SweepHooks SWEEP_HOOKS;

}  // namespace zarvick::claude
