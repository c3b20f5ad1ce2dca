#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "providers/muse/transcript.h"

namespace zarvick::muse {

/// The model step that speaks for an assistant's event.
struct StepPairing {
  /// Null when the event's run has no step.
  const ModelCompleted* step = nullptr;
  bool carries_usage = false;
};

struct PairedSteps {
  /// One for each event.
  std::vector<StepPairing> by_event;
  /// The steps whose usage no event carries.
  uint64_t unattached_usage = 0;
};

/// Nothing says which step produced which record. So a run's first step with usage, or else its first step, stands for
/// all of the run's assistant events, and the first of those carries the usage. The result points into `events`.
PairedSteps pair_muse_model_steps(std::span<const Event> events);

}  // namespace zarvick::muse
