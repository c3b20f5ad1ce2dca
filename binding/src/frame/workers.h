#pragma once

#include <functional>

#include "base/error.h"

namespace zarvick::binding {

/// What a task leaves to be done once its thread is free for the next: handing a call's outcome to its JavaScript
/// thread, which may make the next call at once.
using Delivery = std::move_only_function<void()>;
using Task = std::move_only_function<Delivery()>;

/// Runs the task, which must not throw, on one of the module's own threads, and then its delivery. Those are not
/// libuv's four, because a call can wait half a minute for a busy store. They start on demand, end when idle and are
/// never waited for, so they hold up neither a worker thread's end nor the process's. Fails only when there is no
/// thread and none can start.
Result<void> run_on_worker(Task task);

}  // namespace zarvick::binding
