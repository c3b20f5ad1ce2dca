/*
 * Remembers for each thread when its latest statement step began, so that one thread's steps never
 * reset another's time.
 */
#include "sql/step_clock.h"

#include <chrono>

namespace zarvick::sql {
namespace {

using Clock = std::chrono::steady_clock;

thread_local Clock::time_point step_start = Clock::now();

}  // namespace

void note_step_start() { step_start = Clock::now(); }

int64_t milliseconds_since_step_start() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - step_start).count();
}

}  // namespace zarvick::sql
