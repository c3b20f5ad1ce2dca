/*
 * Consults the calling thread's sweep control at the check points of long loops: a hook that can
 * cancel, an observer of progress and a flag for busy waits, each of which may be missing and then
 * has no effect.
 */
#include "base/cancellation.h"

#include "base/sweep_control.h"

namespace zarvick {

Error capture_cancelled() { return Error("local capture cancelled", ErrorKind::Cancelled); }

Result<void> check_sweep_cancelled() {
  const auto& cancelled = thread_sweep_control().cancel_hook;
  if (cancelled && cancelled()) return fail(capture_cancelled());
  return {};
}

void report_sweep_phase(std::string_view phase, uint64_t done, std::optional<uint64_t> total) {
  if (const auto& observer = thread_sweep_control().progress_observer) observer({std::string(phase), done, total});
}

bool busy_wait_is_cancelled() {
  const BusyCancelFlag& flag = thread_sweep_control().busy_cancel_flag;
  return flag && flag->load(std::memory_order_acquire);
}

}  // namespace zarvick
