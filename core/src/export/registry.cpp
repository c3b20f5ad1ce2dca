#include "export/registry.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/time.h"

namespace zarvick {
namespace {

constexpr size_t MAX_OPEN_EXPORTS = 32;
// The system's clock may jump, so the reaper never trusts it for longer.
constexpr int64_t LONGEST_REAPER_WAIT_MS = 1000;

struct Registry {
  // Guards the members below, and every use of a snapshot.
  std::mutex mutex;
  std::list<ExportEntry> snapshots;
  bool reaper_started = false;
  std::condition_variable snapshot_added;

  // Closes the oldest expired snapshots, at most `limit` of them, and answers how many.
  size_t retain_live_export_snapshots(int64_t now_ms, size_t limit = MAX_OPEN_EXPORTS) {
    size_t removed = 0;
    snapshots.remove_if([&](const ExportEntry& snapshot) {
      const bool goes = removed < limit && snapshot.expired_at(now_ms);
      removed += goes;
      return goes;
    });
    return removed;
  }

  std::chrono::milliseconds time_to_next_expiry(int64_t now_ms) const {
    int64_t wait_ms = LONGEST_REAPER_WAIT_MS;
    for (const auto& snapshot : snapshots) wait_ms = std::min(wait_ms, snapshot.handle().expires_at_ms - now_ms);
    return std::chrono::milliseconds(wait_ms);
  }
};

// Never destroyed, even in a program that destroys its statics: the reaper is still waiting on it at exit.
Registry& the_registry() {
  static Registry& registry = *new Registry;
  return registry;
}

[[noreturn]] void export_reaper_loop() {
#ifdef __linux__
  pthread_setname_np(pthread_self(), "zarvick-export-");  // All of "zarvick-export-reaper" that Linux keeps.
#endif
  Registry& registry = the_registry();
  std::unique_lock lock(registry.mutex);
  for (;;) {
    const int64_t now_ms = current_time_ms();
    registry.retain_live_export_snapshots(now_ms);
    if (registry.snapshots.empty()) {
      registry.snapshot_added.wait(lock);
    } else {
      registry.snapshot_added.wait_for(lock, registry.time_to_next_expiry(now_ms));
    }
  }
}

// Without a reaper the calls still clean up after themselves, and the next registration tries again.
bool start_reaper() {
  try {
    std::thread(export_reaper_loop).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

Result<ExportHandle> register_export_snapshot(sql::Connection store, const ExportOptions& options) {
  auto snapshot = TRY(create_export_snapshot(std::move(store), options));

  Registry& registry = the_registry();
  const std::lock_guard lock(registry.mutex);
  registry.retain_live_export_snapshots(options.now_ms);
  if (registry.snapshots.size() >= MAX_OPEN_EXPORTS) {
    return fail("maximum open exports reached; close or expire old snapshots");
  }
  registry.snapshots.push_back(std::move(snapshot));
  if (!registry.reaper_started) registry.reaper_started = start_reaper();
  registry.snapshot_added.notify_all();
  return registry.snapshots.back().handle();
}

Result<std::shared_ptr<const ExportPage>> export_snapshot_page(std::string_view cursor, int64_t now_ms) {
  Registry& registry = the_registry();
  const std::lock_guard lock(registry.mutex);
  const auto snapshot = std::ranges::find_if(registry.snapshots, [&](auto& open) { return open.answers(cursor); });
  if (snapshot == registry.snapshots.end()) return fail("export cursor not found");

  auto page = snapshot->export_page(cursor, now_ms);
  if (snapshot->expired_at(now_ms)) registry.snapshots.erase(snapshot);
  if (page) registry.retain_live_export_snapshots(now_ms);
  return page;
}

void remove_export_snapshot(std::string_view snapshot_id) {
  Registry& registry = the_registry();
  const std::lock_guard lock(registry.mutex);
  registry.snapshots.remove_if([&](auto& snapshot) { return snapshot.handle().snapshot_id == snapshot_id; });
}

Result<size_t> expire_export_snapshots(int64_t now_ms, uint64_t limit) {
  if (limit < 1 || limit > MAX_OPEN_EXPORTS) return fail("invalid export cleanup limit");
  Registry& registry = the_registry();
  const std::lock_guard lock(registry.mutex);
  return registry.retain_live_export_snapshots(now_ms, limit);
}

}  // namespace zarvick
