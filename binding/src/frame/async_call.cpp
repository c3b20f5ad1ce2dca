/*
 * Runs a call's work on a worker thread and settles its promise back on the JavaScript thread, the
 * one place where JavaScript values may be made. The work therefore yields a Resolver or a coded
 * error, which a Channel carries back to be written out. Running calls share a flag that is raised
 * when their environment ends. watch_environment_end must have run before the first call, or that
 * call gets a flag that nothing raises.
 */
#include "frame/async_call.h"

#include <atomic>
#include <exception>
#include <memory>

#include "base/environment.h"
#include "base/sweep_control.h"
#include "frame/channel.h"
#include "frame/workers.h"
#include "json/write.h"

namespace zarvick::binding {
namespace {

/// Set once the environment that a call came from has ended; shared by the calls that are still at work.
using EnvironmentEnded = std::shared_ptr<std::atomic<bool>>;

void note_environment_end(napi_env, void* data, void*) {
  // Takes back the heap-held pointer that watch_environment_end released. Only this reference is
  // freed; calls still at work hold copies, so the flag outlives the environment.
  const std::unique_ptr<EnvironmentEnded> ended(static_cast<EnvironmentEnded*>(data));
  (*ended)->store(true, std::memory_order_release);
}

EnvironmentEnded environment_ended(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || !data) return std::make_shared<std::atomic<bool>>(false);
  return *static_cast<EnvironmentEnded*>(data);
}

/// Sweeps, hydrations and waits for a busy store give up once the call's environment has gone.
SweepControl ending_with(const EnvironmentEnded& ended) {
  // The hook holds its own copy of the shared pointer. Its acquire load pairs with the release
  // store made when the environment ends.
  return {.cancel_hook = [ended] { return ended->load(std::memory_order_acquire); }, .busy_cancel_flag = ended};
}

CodedResult<Resolver> run_work(Work work, Environment environment, const EnvironmentEnded& ended) {
  static std::atomic<uint64_t> last_task_id;
  const uint64_t id = ++last_task_id;
  try {
    // Both scopes must be in place before the work starts, and they are undone in reverse order
    // even when it throws. The handlers below turn an exception into a result, so it reaches the
    // promise instead of leaving the worker thread.
    const EnvironmentScope scope(std::move(environment));
    const SweepControlScope control(ending_with(ended));
    return work();
  } catch (const std::exception& fault) {
    const std::string quoted = json::to_text(fault.what());
    return fail(CodedError{NativeErrorCode::WorkerFailed, fmt::format("task {} panicked with message {}", id, quoted)});
  } catch (...) {
    return fail(CodedError{NativeErrorCode::WorkerFailed, fmt::format("task {} panicked", id)});
  }
}

HostResult<napi_value> write_outcome(napi_env env, CodedResult<Resolver>& outcome) {
  // This runs inside a callback from Node, so an exception thrown while writing is turned into a
  // rejection here.
  try {
    if (!outcome) return fail(js_coded_error(outcome.error()));
    Writer writer(env);
    return writer.finish((*outcome)(writer));
  } catch (const std::exception&) {
    return fail(HostError{napi_generic_failure, "Panic in async function"});
  }
}

/// Settling frees the deferred even when it fails, which it does only in an environment that is ending.
void settle(napi_env env, napi_deferred deferred, CodedResult<Resolver> outcome) {
  if (const auto value = write_outcome(env, outcome))
    napi_resolve_deferred(env, deferred, *value);
  else
    napi_reject_deferred(env, deferred, create_error(env, value.error()));
}

}  // namespace

HostResult<void> watch_environment_end(napi_env env) {
  auto ended = std::make_unique<EnvironmentEnded>(std::make_shared<std::atomic<bool>>(false));
  // Node owns the pointer only once this succeeds, hence the release afterwards; on failure the
  // unique_ptr frees it. An environment has a single instance data slot, and setting it again
  // would replace this flag without running its finalizer.
  TRY(check_status(napi_set_instance_data(env, ended.get(), note_environment_end, nullptr)));
  ended.release();
  return {};
}

HostResult<napi_value> start_async_call(napi_env env, Work work) {
  // The channel is opened before the promise exists, so a failure here is thrown to the caller and
  // leaves no promise unsettled. KeepAlive stops the process from exiting while the call is
  // pending.
  auto channel = TRY(Channel::open(env, Channel::EventLoop::KeepAlive));
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  TRY(check_status(napi_create_promise(env, &deferred, &promise), "Failed to create a promise"));

  // The captures are evaluated on the JavaScript thread: the environment is copied as it stands at
  // the call, and the flag is looked up where using env is allowed.
  const auto started =
      run_on_worker([deferred, channel = std::move(channel), work = std::move(work),
                     environment = copy_process_environment(), ended = environment_ended(env)]() mutable -> Delivery {
        auto outcome = run_work(std::move(work), std::move(environment), ended);
        return [deferred, channel = std::move(channel), outcome = std::move(outcome)]() mutable {
          channel.post([deferred, outcome = std::move(outcome)](napi_env env, JsFunction) mutable {
            settle(env, deferred, std::move(outcome));
          });
        };
      });
  // With no worker to deliver a result, the promise is rejected at once, which is allowed because
  // this is still the JavaScript thread. The caller gets a rejected promise, not an exception.
  if (!started) settle(env, deferred, fail(CodedError{NativeErrorCode::WorkerFailed, started.error().text()}));
  return promise;
}

}  // namespace zarvick::binding
