#include "frame/async_call.h"

#include <atomic>
#include <exception>

#include "base/environment.h"
#include "frame/channel.h"
#include "frame/workers.h"
#include "json/write.h"

namespace zarvick::binding {
namespace {

CodedResult<Resolver> run_work(Work work, Environment environment) {
  static std::atomic<uint64_t> last_task_id;
  const uint64_t id = ++last_task_id;
  try {
    const EnvironmentScope scope(std::move(environment));
    return work();
  } catch (const std::exception& fault) {
    const std::string quoted = json::to_text(fault.what());
    return fail(CodedError{NativeErrorCode::WorkerFailed, fmt::format("task {} panicked with message {}", id, quoted)});
  } catch (...) {
    return fail(CodedError{NativeErrorCode::WorkerFailed, fmt::format("task {} panicked", id)});
  }
}

HostResult<napi_value> write_outcome(napi_env env, CodedResult<Resolver>& outcome) {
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

HostResult<napi_value> start_async_call(napi_env env, Work work) {
  auto channel = TRY(Channel::open(env, Channel::EventLoop::KeepAlive));
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  TRY(check_status(napi_create_promise(env, &deferred, &promise), "Failed to create a promise"));

  const auto started = run_on_worker([deferred, channel = std::move(channel), work = std::move(work),
                                      environment = copy_process_environment()]() mutable {
    auto outcome = run_work(std::move(work), std::move(environment));
    channel.post([deferred, outcome = std::move(outcome)](napi_env env, JsFunction) mutable {
      settle(env, deferred, std::move(outcome));
    });
  });
  if (!started) settle(env, deferred, fail(CodedError{NativeErrorCode::WorkerFailed, started.error().text()}));
  return promise;
}

}  // namespace zarvick::binding
