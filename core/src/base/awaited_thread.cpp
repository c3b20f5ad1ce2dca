#include "base/awaited_thread.h"

#include <thread>

namespace zarvick {

AwaitedThread::AwaitedThread(std::move_only_function<void()> work) {
  auto ending = std::make_shared<Ending>();
  std::thread([ending, work = std::move(work)]() mutable {
    work();
    work = nullptr;
    {
      const std::lock_guard lock(ending->mutex);
      ending->done = true;
    }
    ending->ended.notify_all();
  }).detach();
  // Only once the thread has started, so that a thread that could not start is not waited for.
  ending_ = std::move(ending);
}

void AwaitedThread::wait() {
  if (!ending_) return;
  std::unique_lock lock(ending_->mutex);
  ending_->ended.wait(lock, [&] { return ending_->done; });
}

}  // namespace zarvick
