#include "frame/workers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

/// The compiler registers the destructors of static objects here. Defining it, for this module alone, leaves them all
/// undestroyed: `process.exit()` does not stop our threads, which may be using them.
extern "C" __attribute__((visibility("hidden"), used)) int __cxa_atexit(void (*)(void*), void*, void*) noexcept {
  return 0;
}

namespace zarvick::binding {
namespace {

constexpr size_t MAX_THREADS = 256;
constexpr std::chrono::seconds MAX_IDLE_TIME{10};

class WorkerPool {
 public:
  Result<void> submit(Task task) {
    const std::lock_guard lock(mutex_);
    if (queue_.size() >= idle_threads_ && threads_ < MAX_THREADS) {
      const auto started = start_thread();
      if (threads_ == 0) return started;
    }
    queue_.push_back(std::move(task));
    task_queued_.notify_one();
    return {};
  }

 private:
  Result<void> start_thread() {
    try {
      std::thread([this] {
        while (Task task = next_task()) {
          Delivery delivery = task();
          // Counted as idle before the outcome is handed on: a call that it sets off finds this thread, and starts
          // no other, however late the system lets this one run on.
          now_idle();
          if (delivery) delivery();
        }
      }).detach();
    } catch (const std::system_error& error) {
      return fail("could not start a thread: {}", error.what());
    }
    // Idle from its start, under the lock that the task it is started for is queued under.
    ++threads_;
    ++idle_threads_;
    return {};
  }

  void now_idle() {
    const std::lock_guard lock(mutex_);
    ++idle_threads_;
  }

  /// None when the thread has been idle for long enough to end. The thread is counted as idle until it takes a task.
  Task next_task() {
    std::unique_lock lock(mutex_);
    task_queued_.wait_for(lock, MAX_IDLE_TIME, [this] { return !queue_.empty(); });
    --idle_threads_;
    if (queue_.empty()) {
      --threads_;
      return nullptr;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    return task;
  }

  std::mutex mutex_;
  std::condition_variable task_queued_;
  std::deque<Task> queue_;
  size_t threads_ = 0;
  size_t idle_threads_ = 0;
};

}  // namespace

Result<void> run_on_worker(Task task) {
  static WorkerPool pool;
  return pool.submit(std::move(task));
}

}  // namespace zarvick::binding
