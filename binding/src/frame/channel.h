#pragma once

#include <functional>
#include <memory>

#include "frame/host_error.h"
#include "frame/reader.h"

namespace zarvick::binding {

/// A way from any thread to the JavaScript thread of one environment. It may outlive that environment, as when a
/// worker thread is terminated during a call: what is posted from then on is dropped.
class Channel {
 public:
  /// Runs on the JavaScript thread, with the function that the channel was opened with.
  using Message = std::move_only_function<void(napi_env, JsFunction)>;

  enum class EventLoop { KeepAlive, LetEnd };

  /// Call on the JavaScript thread.
  static HostResult<Channel> open(napi_env env, EventLoop event_loop, JsFunction function = {});

  Channel(Channel&&) = default;
  /// Messages that were posted are still delivered.
  ~Channel();

  /// Never waits. The messages of one thread arrive in order.
  void post(Message message) const;

 private:
  struct Link;

  explicit Channel(std::shared_ptr<Link> link) : link_(std::move(link)) {}

  std::shared_ptr<Link> link_;
};

}  // namespace zarvick::binding
