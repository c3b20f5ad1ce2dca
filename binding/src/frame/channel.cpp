#include "frame/channel.h"

#include <mutex>

namespace zarvick::binding {

/// Node frees a thread-safe function with its environment, whoever still holds it. It calls `sever` first, and the
/// lock keeps that from overlapping a use.
struct Channel::Link {
  std::mutex mutex;
  napi_threadsafe_function handle = nullptr;

  static void sever(napi_env, void* owner, void*) {
    const std::unique_ptr<std::shared_ptr<Link>> link(static_cast<std::shared_ptr<Link>*>(owner));
    const std::lock_guard lock((*link)->mutex);
    (*link)->handle = nullptr;
  }
};

namespace {

/// Node passes no environment when it only empties the queue of one that has ended.
void deliver(napi_env env, napi_value function, void*, void* posted) {
  const std::unique_ptr<Channel::Message> message(static_cast<Channel::Message*>(posted));
  if (env) (*message)(env, JsFunction{function});
}

}  // namespace

HostResult<Channel> Channel::open(napi_env env, EventLoop event_loop, JsFunction function) {
  constexpr size_t UNBOUNDED_QUEUE = 0;
  constexpr size_t ONE_OWNER = 1;
  Channel channel(std::make_shared<Link>());
  auto owner = std::make_unique<std::shared_ptr<Link>>(channel.link_);
  napi_value name = nullptr;
  TRY(check_status(napi_create_string_utf8(env, "zarvick", NAPI_AUTO_LENGTH, &name)));
  TRY(check_status(napi_create_threadsafe_function(env, function.value, nullptr, name, UNBOUNDED_QUEUE, ONE_OWNER,
                                                   owner.get(), Link::sever, nullptr, deliver,
                                                   &channel.link_->handle)));
  owner.release();
  if (event_loop == EventLoop::LetEnd) TRY(check_status(napi_unref_threadsafe_function(env, channel.link_->handle)));
  return channel;
}

Channel::~Channel() {
  if (!link_) return;
  const std::lock_guard lock(link_->mutex);
  if (link_->handle) napi_release_threadsafe_function(link_->handle, napi_tsfn_release);
}

void Channel::post(Message message) const {
  auto posted = std::make_unique<Message>(std::move(message));
  const std::lock_guard lock(link_->mutex);
  if (!link_->handle) return;
  const napi_status status = napi_call_threadsafe_function(link_->handle, posted.get(), napi_tsfn_nonblocking);
  if (status == napi_ok) posted.release();
  if (status == napi_closing) link_->handle = nullptr;  // That answer has also ended our ownership.
}

}  // namespace zarvick::binding
