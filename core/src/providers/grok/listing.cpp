/*
 * Lists chat histories under a root and stamps their sessions, through a memo that belongs to one
 * thread and lives as long as its guard. Whole-root listings and stamps go into the memo; filtered
 * listings go round it.
 */
#include "providers/grok/listing.h"

#include <map>

#include "base/path.h"
#include "providers/grok/directory.h"
#include "providers/kit/session_sweep.h"

namespace zarvick::grok {
namespace {

constexpr NameFilter CHAT_HISTORY_NAMES{"chat_history", "jsonl"};

struct SweepInventory;
thread_local SweepInventory* memo = nullptr;

struct SweepInventory : Guard {
  std::optional<std::string> listed_root;
  Paths listing;
  std::map<std::string, ObservedFileStamp, PathLess> stamps;
  // Declared last, so it is destroyed first and the pointer is gone before the maps that it leads
  // to.
  ScopedValue<SweepInventory*> installed{memo, this};
};

Result<Paths> grok_chat_histories_memoised(std::string_view root) {
  if (!memo) return collect_matching_files_sorted(root, CHAT_HISTORY_NAMES);
  // Only one root is remembered, so alternating between two lists each of them afresh.
  if (!memo->listed_root || !paths_equal(*memo->listed_root, root)) {
    memo->listing = TRY(collect_matching_files_sorted(root, CHAT_HISTORY_NAMES));
    // Set only after the listing succeeded; a failure leaves the former root paired with its own
    // listing.
    memo->listed_root = root;
  }
  return memo->listing;
}

}  // namespace

std::unique_ptr<Guard> begin_sweep_inventory() { return std::make_unique<SweepInventory>(); }

Result<Paths> collect_grok_chat_histories(std::string_view root, const PathFilter& filter) {
  if (!root_is_outside(filter, root) && !root_partially_selected(filter, root)) {
    return grok_chat_histories_memoised(root);
  }
  return kit::collect_main_files(root, CHAT_HISTORY_NAMES, filter);
}

Result<ObservedFileStamp> stamp_session(std::string_view chat_history) {
  // Dropped first, so a failure below leaves no old stamp behind, and because emplace would not
  // replace one.
  if (memo) memo->stamps.erase(std::string(chat_history));
  Inventory inventory = TRY(SessionDirectory(chat_history).inventory());
  ObservedFileStamp observed{std::move(inventory.stamp), inventory.last_modified_ms};
  if (memo) memo->stamps.emplace(chat_history, observed);
  return observed;
}

Result<ObservedFileStamp> stamp_session_memoised(std::string_view chat_history) {
  if (memo) {
    if (const auto found = memo->stamps.find(chat_history); found != memo->stamps.end()) return found->second;
  }
  return stamp_session(chat_history);
}

}  // namespace zarvick::grok
