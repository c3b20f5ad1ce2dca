#pragma once

#include <functional>

#include "base/error_code.h"
#include "frame/host_error.h"
#include "frame/writer.h"

namespace zarvick::binding {

/// Holds a call's result, and writes it once it is back on the JavaScript thread.
using Resolver = std::move_only_function<napi_value(Writer&)>;

/// All that a call does off the JavaScript thread. It owns what it needs.
using Work = std::move_only_function<CodedResult<Resolver>()>;

/// Notes when the environment ends, as a terminated worker thread's does, so that the calls it started stop at their
/// next cancellation point rather than run, and hold the store's locks, for an answer that nobody can receive. Call
/// once for each environment, when the module is loaded into it.
HostResult<void> watch_environment_end(napi_env env);

/// Starts the work on a thread of ours, under a copy of the process's environment as it is now, and answers the
/// promise that its result settles. An exception in the work rejects with WORKER_FAILED.
HostResult<napi_value> start_async_call(napi_env env, Work work);

}  // namespace zarvick::binding
