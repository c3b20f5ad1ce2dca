#pragma once

#include <functional>

#include "base/error.h"

namespace zarvick::binding {

using Task = std::move_only_function<void()>;

/// Runs the task, which must not throw, on one of the module's own threads. Those are not libuv's four, because a
/// call can wait half a minute for a busy store. They start on demand, end when idle and are never waited for, so they
/// hold up neither a worker thread's end nor the process's. Fails only when there is no thread and none can start.
Result<void> run_on_worker(Task task);

}  // namespace zarvick::binding
