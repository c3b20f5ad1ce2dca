#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

// The check points of long loops. base/sweep_control.h installs what they consult.

namespace zarvick {

/// "local capture cancelled", of kind `ErrorKind::Cancelled`.
Error capture_cancelled();

/// Fails with `capture_cancelled` when the thread's cancel hook says so.
Result<void> check_sweep_cancelled();

/// Tells the thread's progress observer, if it has one.
void report_sweep_phase(std::string_view phase, uint64_t done = 0, std::optional<uint64_t> total = std::nullopt);

/// Whether the thread's busy cancel flag is set.
bool busy_wait_is_cancelled();

}  // namespace zarvick
