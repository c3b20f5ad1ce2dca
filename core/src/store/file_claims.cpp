#include "store/file_claims.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "base/cancellation.h"
#include "base/text.h"
#include "sql/busy.h"

namespace zarvick {
namespace {

/// How often a waiting claim looks at its thread's cancellation.
constexpr std::chrono::milliseconds CLAIM_POLL{10};

struct FileClaim {
  StoreFileIdentity file;
  size_t connections = 0;
};

class FileClaims {
 public:
  Result<std::shared_ptr<const void>> claim(std::string_view path, StoreFileIdentity file, void (*make_way)()) {
    std::unique_lock lock(mutex_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(sql::busy_wait_limit_microseconds());
    auto found = claims_.find(path);
    if (found != claims_.end() && found->second.file != file) {
      lock.unlock();
      make_way();
      lock.lock();
      found = claims_.find(path);
    }
    while (found != claims_.end() && found->second.file != file) {
      if (busy_wait_is_cancelled() || std::chrono::steady_clock::now() >= deadline) {
        return fail(Error(fmt::format("another file has taken the place of {}, which this process still has open; "
                                      "its calls on the earlier file have not ended",
                                      utf8_lossy(path)),
                          ErrorKind::Busy));
      }
      released_.wait_for(lock, CLAIM_POLL);
      found = claims_.find(path);
    }
    if (found == claims_.end()) found = claims_.emplace(std::string(path), FileClaim{.file = file}).first;
    ++found->second.connections;
    return std::shared_ptr<const void>(nullptr, [this, key = found->first](const void*) { release(key); });
  }

 private:
  void release(const std::string& path) {
    const std::lock_guard lock(mutex_);
    const auto found = claims_.find(path);
    if (found != claims_.end() && --found->second.connections == 0) {
      claims_.erase(found);
      released_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, FileClaim, std::less<>> claims_;
};

}  // namespace

Result<std::shared_ptr<const void>> claim_store_file(std::string_view path, StoreFileIdentity file,
                                                     void (*make_way)()) {
  static auto* const claims = new FileClaims;
  return claims->claim(path, file, make_way);
}

}  // namespace zarvick
