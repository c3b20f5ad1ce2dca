#include "store/file_claims.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
  /// Of the connections that give way to a new file, by the number of their registration.
  std::map<uint64_t, std::function<void()>> give_way;
};

class FileClaims {
 public:
  Result<std::shared_ptr<const void>> claim(std::string_view path, StoreFileIdentity file, void (*make_way)()) {
    std::unique_lock lock(mutex_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(sql::busy_wait_limit_microseconds());
    auto found = claims_.find(path);
    // Those that register while this waits are asked too; none is asked twice.
    uint64_t asked_up_to = 0;
    for (bool first = true; found != claims_.end() && found->second.file != file; first = false) {
      const auto give_way = ask_to_give_way(found->second, asked_up_to);
      if (first || !give_way.empty()) {
        lock.unlock();
        if (first) make_way();
        for (const auto& close : give_way) close();
        lock.lock();
        found = claims_.find(path);
        continue;
      }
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

  std::shared_ptr<const void> give_way_to_replacement(std::string_view path, std::function<void()> give_way) {
    const std::lock_guard lock(mutex_);
    const auto found = claims_.find(path);
    if (found == claims_.end()) return nullptr;
    const uint64_t number = ++registrations_;
    found->second.give_way.emplace(number, std::move(give_way));
    return std::shared_ptr<const void>(
        nullptr, [this, key = found->first, number](const void*) { stop_giving_way(key, number); });
  }

  void make_way_on(std::string_view path, StoreFileIdentity file) {
    std::unique_lock lock(mutex_);
    const auto found = claims_.find(path);
    if (found == claims_.end() || found->second.file != file) return;
    uint64_t asked_up_to = 0;
    const auto give_way = ask_to_give_way(found->second, asked_up_to);
    lock.unlock();
    for (const auto& close : give_way) close();
  }

 private:
  /// The calls of those registered after `asked_up_to`, which then counts them as asked.
  static std::vector<std::function<void()>> ask_to_give_way(const FileClaim& claim, uint64_t& asked_up_to) {
    std::vector<std::function<void()>> calls;
    for (auto next = claim.give_way.upper_bound(asked_up_to); next != claim.give_way.end(); ++next) {
      calls.push_back(next->second);
      asked_up_to = next->first;
    }
    return calls;
  }

  void stop_giving_way(const std::string& path, uint64_t number) {
    const std::lock_guard lock(mutex_);
    // The claim may have ended meanwhile, and another begun at the path; numbers are never reused.
    if (const auto found = claims_.find(path); found != claims_.end()) found->second.give_way.erase(number);
  }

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
  uint64_t registrations_ = 0;
};

FileClaims& the_file_claims() {
  static auto* const claims = new FileClaims;
  return *claims;
}

}  // namespace

Result<std::shared_ptr<const void>> claim_store_file(std::string_view path, StoreFileIdentity file,
                                                     void (*make_way)()) {
  return the_file_claims().claim(path, file, make_way);
}

std::shared_ptr<const void> give_way_to_replacement(std::string_view path, std::function<void()> give_way) {
  return the_file_claims().give_way_to_replacement(path, std::move(give_way));
}

void make_way_on(std::string_view path, StoreFileIdentity file) { the_file_claims().make_way_on(path, file); }

}  // namespace zarvick
