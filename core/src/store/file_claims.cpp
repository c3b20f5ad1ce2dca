#include "store/file_claims.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/text.h"
#include "sql/busy.h"

namespace zarvick {
namespace {

/// How often a waiting claim looks at its thread's cancellation.
constexpr std::chrono::milliseconds CLAIM_POLL{10};

}  // namespace

struct FileClaim {
  StoreFileIdentity file;
  size_t connections = 0;
  size_t writers = 0;
  /// Of the connections that give way to a new file, by the number of their registration.
  std::map<uint64_t, std::function<void()>> give_way;
  std::optional<sql::Connection> parked;
  /// The last connection is closing: SQLite empties the log only if no other connection opens meanwhile.
  bool closing_last = false;
};

class FileClaims {
 public:
  Result<std::shared_ptr<StoreFileClaim>> claim(std::string_view path, StoreFileIdentity file, void (*make_way)(),
                                                Result<void> (*admit)(std::string_view, StoreFileIdentity),
                                                bool writer) {
    std::unique_lock lock(mutex_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(sql::busy_wait_limit_microseconds());
    // Those that register while this waits are asked too; none is asked twice.
    uint64_t asked_up_to = 0;
    bool made_way = false;
    for (;;) {
      const auto found = claims_.find(path);
      if (found == claims_.end()) {
        // Another connection of this process looks at what lies beside the file at this path, which may take a while:
        // it claims the path once that is done, or fails and leaves the look to the next.
        if (admitting_.contains(path)) {
          released_.wait_for(lock, CLAIM_POLL);
          continue;
        }
        return admitted(lock, path, file, admit, writer);
      }
      if (may_join(found->second, file)) return joined(found, file, writer);
      if (found->second.file != file) {
        const auto give_way = ask_to_give_way(found->second, asked_up_to);
        if (!made_way || !give_way.empty()) {
          lock.unlock();
          if (!std::exchange(made_way, true)) make_way();
          for (const auto& close : give_way) close();
          lock.lock();
          continue;
        }
      }
      if (busy_wait_is_cancelled() || std::chrono::steady_clock::now() >= deadline) {
        return fail(Error(fmt::format("another file has taken the place of {}, which this process still has open; "
                                      "its calls on the earlier file have not ended",
                                      utf8_lossy(path)),
                          ErrorKind::Busy));
      }
      released_.wait_for(lock, CLAIM_POLL);
    }
  }

  ClaimCompany leave_as_writer(StoreFileClaim& claim) {
    const std::lock_guard lock(mutex_);
    FileClaim& held = claims_.find(claim.path())->second;
    if (std::exchange(claim.writer_, false)) --held.writers;
    if (held.connections == 1) held.closing_last = true;
    return {.connections = held.connections - 1, .writers = held.writers, .parked = held.parked.has_value()};
  }

  void park_until_last(const StoreFileClaim& claim, sql::Connection connection) {
    std::optional<sql::Connection> closing;
    const std::lock_guard lock(mutex_);
    FileClaim& held = claims_.find(claim.path())->second;
    if (held.parked || held.connections <= 1) {
      held.closing_last = held.connections <= 1;
      closing = std::move(connection);
    } else {
      held.parked = std::move(connection);
    }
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

  bool claimed(std::string_view path) {
    const std::lock_guard lock(mutex_);
    return claims_.contains(path);
  }

  void release(const StoreFileClaim& claim) {
    std::optional<sql::Connection> last;
    const std::lock_guard lock(mutex_);
    const auto found = claims_.find(claim.path());
    if (found == claims_.end()) return;
    FileClaim& held = found->second;
    if (claim.writer_) --held.writers;
    if (--held.connections == 0) {
      claims_.erase(found);
      released_.notify_all();
    } else if (held.connections == 1 && held.parked) {
      // Closed once the lock is let go, and then releases its own claim.
      last = std::move(held.parked);
      held.parked.reset();
      held.closing_last = true;
    }
  }

 private:
  /// Counts one more connection to the file that `found` holds.
  static std::shared_ptr<StoreFileClaim> joined(std::map<std::string, FileClaim, std::less<>>::iterator found,
                                                StoreFileIdentity file, bool writer) {
    ++found->second.connections;
    if (writer) ++found->second.writers;
    return std::make_shared<StoreFileClaim>(found->first, file, writer);
  }

  /// The first claim at the path, once `admit` has looked beside the file. The look holds nothing that a claim at
  /// another path needs; claims at this one wait for it.
  Result<std::shared_ptr<StoreFileClaim>> admitted(std::unique_lock<std::mutex>& lock, std::string_view path,
                                                   StoreFileIdentity file,
                                                   Result<void> (*admit)(std::string_view, StoreFileIdentity),
                                                   bool writer) {
    const std::string key(path);
    admitting_.insert(key);
    lock.unlock();
    auto looked = admit(path, file);
    lock.lock();
    admitting_.erase(key);
    released_.notify_all();
    TRY(std::move(looked));
    return joined(claims_.emplace(key, FileClaim{.file = file}).first, file, writer);
  }

  /// The last connection to the file may be closing, and would then leave the log to the newcomer.
  static bool may_join(const FileClaim& claim, StoreFileIdentity file) {
    return claim.file == file && !claim.closing_last;
  }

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

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, FileClaim, std::less<>> claims_;
  /// The paths where a connection looks at what lies beside the file before it claims the first claim.
  std::set<std::string, std::less<>> admitting_;
  uint64_t registrations_ = 0;
};

namespace {

FileClaims& the_file_claims() {
  static auto* const claims = new FileClaims;
  return *claims;
}

}  // namespace

StoreFileClaim::~StoreFileClaim() { the_file_claims().release(*this); }

Error store_went_away(std::string_view path) {
  return Error(fmt::format("{} went away as it was opened", utf8_lossy(path)), ErrorKind::NotFound);
}

Result<std::shared_ptr<StoreFileClaim>> claim_store_file(std::string_view path, StoreFileIdentity file,
                                                         void (*make_way)(),
                                                         Result<void> (*admit)(std::string_view, StoreFileIdentity),
                                                         bool writer) {
  return the_file_claims().claim(path, file, make_way, admit, writer);
}

bool claimed_here(std::string_view path) { return the_file_claims().claimed(path); }

ClaimCompany leave_as_writer(StoreFileClaim& claim) { return the_file_claims().leave_as_writer(claim); }

void park_until_last(const StoreFileClaim& claim, sql::Connection connection) {
  the_file_claims().park_until_last(claim, std::move(connection));
}

std::shared_ptr<const void> give_way_to_replacement(std::string_view path, std::function<void()> give_way) {
  return the_file_claims().give_way_to_replacement(path, std::move(give_way));
}

void make_way_on(std::string_view path, StoreFileIdentity file) { the_file_claims().make_way_on(path, file); }

}  // namespace zarvick
