#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace zarvick {

/// A thread that its owner waits for as it would join it, but that is detached: a process that ends before the owner
/// has waited, as when the host exits in the middle of a call, leaves no ended thread behind unjoined.
class AwaitedThread {
 public:
  /// Starts the work on a thread of its own. Throws std::system_error when no thread can be started.
  explicit AwaitedThread(std::move_only_function<void()> work);
  AwaitedThread(const AwaitedThread&) = delete;
  AwaitedThread& operator=(const AwaitedThread&) = delete;
  ~AwaitedThread() { wait(); }

  /// Returns once the work and all that it held have gone. Call from the owner's thread.
  void wait();

 private:
  /// Shared with the thread, which signals through it after it has let go of all else.
  struct Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };

  std::shared_ptr<Ending> ending_;
};

}  // namespace zarvick
