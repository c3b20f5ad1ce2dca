#pragma once

#include <cstdint>

// When the thread's current statement began its step, for hooks that bound the time a step may take.

namespace zarvick::sql {

/// Called just before SQLite is asked to step or to run a script.
void note_step_start();

/// Since the thread's latest `note_step_start`.
int64_t milliseconds_since_step_start();

}  // namespace zarvick::sql
