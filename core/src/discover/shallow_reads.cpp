/*
 * Makes a batch's reads ahead of its write transaction, wherever a connector can do without the
 * store. Slots are sorted into those read at once on the calling thread and those deferred to a
 * pool, whose threads draw slots through one atomic index and report an escaped exception through
 * a flag. What is left unread keeps its awaiting state for the caller to deal with.
 */
#include "discover/shallow_reads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cancellation.h"
#include "base/environment.h"
#include "base/sweep_control.h"
#include "source/diagnostics.h"
#include "transcript/cold_read.h"

namespace zarvick {
namespace {

constexpr size_t MAX_READERS = 16;

void read_without_store(CandidateSlot& slot, const ProviderContext& context) {
  slot.state = slot.entry->connector->read_shallow(context, nullptr, slot.entry->candidate);
}

/// Shares slots out among reader threads. Each slot is claimed by one reader, so writing it takes no lock.
class ReaderPool {
 public:
  ReaderPool(std::span<CandidateSlot* const> slots, const ProviderContext& context)
      : slots_(slots), context_(context) {}

  Result<void> run(size_t readers) {
    try {
      std::vector<std::jthread> threads;
      while (threads.size() < readers) threads.emplace_back([this] { shallow_read_worker(); });
    } catch (const std::system_error&) {
      return fail("failed to spawn thread");
    }
    // Leaving the `try` block has joined the threads, so no reader can still set the flag or write
    // a slot.
    if (faulted_) return fail("a scoped thread panicked");
    return {};
  }

 private:
  void shallow_read_worker() noexcept {
    try {
      const CallerContextScope caller(caller_);
      while (auto* slot = claim()) read_without_store(*slot, context_);
    } catch (...) {
      faulted_ = true;
    }
  }

  CandidateSlot* claim() {
    if (cancel_flag_ && *cancel_flag_) return nullptr;
    // Indexes are drawn past the end as well: with 3 slots and 2 readers, 3 and 4 are drawn too,
    // and each ends its reader.
    const size_t index = next_++;
    return index < slots_.size() ? slots_[index] : nullptr;
  }

  const std::span<CandidateSlot* const> slots_;
  const ProviderContext& context_;
  // What the readers take over from the thread that starts them.
  const CallerContext caller_;
  const BusyCancelFlag cancel_flag_ = thread_sweep_control().busy_cancel_flag;

  std::atomic<size_t> next_ = 0;
  std::atomic<bool> faulted_ = false;
};

}  // namespace

Result<void> cached_shallow_reads(std::span<CandidateSlot> slots, const ProviderContext& context,
                                  unsigned parallelism) {
  std::vector<CandidateSlot*> deferred;
  for (auto& slot : slots) {
    if (!slot.is_awaiting_read() || slot.entry->connector->needs_store_for_shallow_read()) continue;
    if (cold_read_lookup_path(slot.entry->candidate.locator)) {
      TRY(check_sweep_cancelled());
      read_without_store(slot, context);
    } else {
      deferred.push_back(&slot);
    }
  }
  // With 40 deferred slots, a `parallelism` of 8 gives 8 readers and one of 32 gives 16. Below 2
  // the slots stay as they are, and `settle` reads them on the calling thread.
  const size_t readers = std::min({deferred.size(), size_t{parallelism}, MAX_READERS});
  if (readers < 2) return {};
  return ReaderPool(deferred, context).run(readers);
}

}  // namespace zarvick
