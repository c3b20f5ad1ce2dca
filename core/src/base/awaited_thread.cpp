/*
 * Runs work on a detached thread that shares a mutex, a condition variable and a flag with its
 * owner, who waits for the flag instead of joining.
 */
#include "base/awaited_thread.h"

#include <thread>

namespace zarvick {

AwaitedThread::AwaitedThread(std::move_only_function<void()> work) : ending_(std::make_shared<Ending>()) {
  std::thread([ending = ending_, work = std::move(work)]() mutable {
    work();
    // Destroys what the work captured before the flag is set, so a returned wait also means that
    // those objects are gone.
    work = nullptr;
    {
      const std::lock_guard lock(ending->mutex);
      ending->done = true;
    }
    ending->ended.notify_all();
  }).detach();
}

void AwaitedThread::wait() {
  std::unique_lock lock(ending_->mutex);
  ending_->ended.wait(lock, [&] { return ending_->done; });
}

}  // namespace zarvick
