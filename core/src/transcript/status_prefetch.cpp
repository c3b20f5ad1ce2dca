#include "transcript/status_prefetch.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "transcript/status_memo.h"

namespace zarvick {
namespace {

/// A listing's entries are handed to the threads in runs of this many, so that they share out a large directory.
constexpr size_t LOOKS_PER_RUN = 16;

/// How long a thread that ran out of looks waits for more before it sleeps until it is woken. A walk lists its next
/// directory well within this, so that its looks are found without a wake-up: waking a thread costs the walk more than
/// several looks, and may hand the walk's processor to it.
constexpr std::chrono::microseconds NAP{500};

/// The pool's threads yield their processor to the walk rather than take it when they wake.
void give_way() {
#ifdef SCHED_BATCH
  const sched_param parameters{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
#endif
}

/// Whether a first look may ask for the entry. A walk lists a directory rather than look at it, so only its files and
/// links are looked at ahead: a link may lead to a file.
bool may_be_looked_at(const ListedEntry& entry) { return entry.type != FileType::Directory; }

/// How many of the listing's entries a first look may ask for.
size_t lookable_entries(const DirectoryListing& listing) {
  return static_cast<size_t>(std::ranges::count_if(listing.entries, may_be_looked_at));
}

}  // namespace

/// Work that a thread of the pool does ahead for the owner: a look at a file, or a listing. It goes from `Queued` to
/// `Running` on the thread that claims it, then to `Done`, whose store hands its answer over. The owner, whenever it
/// comes, moves it to `Handed`: it takes the answer of work that is done, and does any other by itself rather than wait
/// for a thread that the system may have put aside.
template <typename Answer>
class PrefetchHandover {
 public:
  /// On a thread of the pool: whether this thread is the one to do the work.
  bool claim() {
    uint32_t state = Queued;
    return state_.compare_exchange_strong(state, Running, std::memory_order_relaxed);
  }

  /// On the thread that claimed it: whether the answer is handed over, which it is not once the owner came first.
  bool finish(Answer answer) {
    answer_ = std::move(answer);
    uint32_t state = Running;
    return state_.compare_exchange_strong(state, Done, std::memory_order_release, std::memory_order_relaxed);
  }

  /// On the owner: the answer if the work is done, and nothing ever after.
  std::optional<Answer> take() {
    if (state_.exchange(Handed, std::memory_order_acquire) != Done) return std::nullopt;
    return std::move(answer_);
  }

 private:
  enum State : uint32_t { Queued, Running, Done, Handed };

  std::atomic<uint32_t> state_{Queued};
  std::optional<Answer> answer_;
};

/// One entry's look.
using PrefetchedLook = PrefetchHandover<Result<TranscriptStatus>>;

/// The looks at one listing's entries, in the listing's order.
struct StatusPrefetch::Listed {
  std::string directory;
  std::shared_ptr<const DirectoryListing> listing;
  std::unique_ptr<PrefetchedLook[]> looks;
  /// Where the owner expects the next name, since a walk's files are asked for in the listing's order. Owner only.
  size_t next = 0;

  Listed(std::string_view directory, std::shared_ptr<const DirectoryListing> listing)
      : directory(directory),
        listing(std::move(listing)),
        looks(std::make_unique<PrefetchedLook[]>(this->listing->entries.size())) {}

  /// On a thread of the pool: the looks at these entries that the owner did not come to first, inside the directory,
  /// as the memo's first look would take them. A look that fails for want of memory stays `Running`, and the owner
  /// takes it again.
  void run(size_t begin, size_t end) noexcept {
    try {
      look_at(begin, end);
    } catch (...) {
    }
  }

  /// The directory is held open only meanwhile: a process whose table of descriptors grows waits for every other thread
  /// of it to pass a quiet point. One that cannot be opened leaves its looks to the owner.
  void look_at(size_t begin, size_t end) {
    const auto opened = open_directory_for_lookup(directory);
    if (!opened) return;
    for (size_t entry = begin; entry < end; ++entry) {
      if (!may_be_looked_at(listing->entries[entry])) continue;
      PrefetchedLook& look = looks[entry];
      if (look.claim()) look.finish(resolve_transcript_status_in(*opened, listing->entries[entry].name));
    }
  }

  /// On the owner: the answer of the look at the entry if it is done, and nothing ever after.
  std::optional<Result<TranscriptStatus>> take(size_t entry) { return looks[entry].take(); }
};

/// A subdirectory of a listed directory, which a walk lists next: a thread of the pool lists it, and queues the looks
/// at its entries, before the owner comes to it. The owner takes the listing that is done, and lists by itself any
/// other.
struct StatusPrefetch::Ahead {
  std::string directory;
  PrefetchHandover<std::shared_ptr<Listed>> listed;

  explicit Ahead(std::string_view directory) : directory(directory) {}

  /// On a thread of the pool: the listing, or nothing when the directory cannot be listed or is gone, which is then
  /// left to the owner, which finds why.
  std::shared_ptr<Listed> list() noexcept {
    if (!listed.claim()) return nullptr;
    try {
      auto packed = list_directory_packed(directory);
      if (!packed || !*packed) return nullptr;
      auto found = std::make_shared<Listed>(directory, std::make_shared<const DirectoryListing>(directory, **packed));
      if (listed.finish(found)) return found;
    } catch (...) {
    }
    return nullptr;
  }

  /// On the owner: the listing if it is done, and nothing ever after.
  std::shared_ptr<Listed> take() {
    auto taken = listed.take();
    return taken ? std::move(*taken) : nullptr;
  }
};

/// The runs of looks and listings ahead that the prefetches sharing the pool queued, each prefetch's in the order it
/// queued them, taken by threads that sleep while there are none.
struct StatusPrefetch::Pool {
  /// A run of a listing's looks, or a listing ahead.
  struct Run {
    std::shared_ptr<Listed> listed;
    size_t begin = 0;
    size_t end = 0;
    std::shared_ptr<Ahead> ahead;
  };
  /// The runs that one prefetch queued and no thread began.
  struct Queue {
    StatusPrefetch* owner = nullptr;
    std::deque<Run> runs;
  };

  std::mutex mutex;
  std::condition_variable queued;
  /// Told when a prefetch that stops has no run left at work.
  std::condition_variable idle;
  /// Only those that hold a run.
  std::vector<Queue> queues;
  /// The threads that sleep until they are woken.
  size_t sleeping = 0;
  bool closing = false;
  std::once_flag starting;
  /// The first thread, which starts the others: a prefetch that asks for threads starts only one.
  std::jthread first;

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Every prefetch that shared it has stopped, so no run is left.
  ~Pool() {
    {
      const std::lock_guard lock(mutex);
      closing = true;
    }
    queued.notify_all();
    first = std::jthread();
  }

  /// Whether the threads run, started by the first prefetch that asks, from whichever thread.
  bool started() {
    std::call_once(starting, [this] {
      try {
        first = std::jthread([this] { lead(); });
      } catch (const std::system_error&) {
        // No thread looks: then every owner looks at every file by itself.
      }
    });
    return first.joinable();
  }

  /// The first thread starts the others before it looks, so that the prefetch that asked goes on at once, and joins
  /// them once the pool closes.
  void lead() {
    std::vector<std::jthread> others;
    try {
      others.reserve(THREADS - 1);
      while (others.size() < THREADS - 1) others.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      // Fewer threads look.
    }
    work();
  }

  Queue& queue_of(StatusPrefetch& owner) {
    for (Queue& queue : queues) {
      if (queue.owner == &owner) return queue;
    }
    return queues.emplace_back(Queue{.owner = &owner});
  }

  /// The listings ahead go first, the latest in front since a walk goes depth first, and the looks last: a walk comes
  /// to every listing before it asks for any look. Nothing is queued for a prefetch that stops.
  void queue(StatusPrefetch& owner, const std::vector<std::shared_ptr<Ahead>>& aheads,
             const std::shared_ptr<Listed>& listed) {
    const size_t size = listed ? listed->listing->entries.size() : 0;
    bool wake = false;
    {
      const std::lock_guard lock(mutex);
      if (owner.stopping_ || (aheads.empty() && size == 0)) return;
      // A thread that takes a run wakes the next while runs are left.
      wake = queues.empty() && sleeping > 0;
      std::deque<Run>& runs = queue_of(owner).runs;
      runs.insert(runs.begin(), aheads.size(), Run{});
      for (size_t at = 0; at < aheads.size(); ++at) runs[at].ahead = aheads[at];
      for (size_t begin = 0; begin < size; begin += LOOKS_PER_RUN) {
        runs.push_back({.listed = listed, .begin = begin, .end = std::min(size, begin + LOOKS_PER_RUN)});
      }
    }
    if (wake) queued.notify_one();
  }

  /// Drops the owner's runs that no thread began, and waits for those that one is at. On the owner's thread.
  void stop(StatusPrefetch& owner) {
    std::unique_lock lock(mutex);
    std::erase_if(queues, [&](const Queue& queue) { return queue.owner == &owner; });
    if (owner.running_ == 0) return;
    owner.stopping_ = true;
    idle.wait(lock, [&] { return owner.running_ == 0; });
    owner.stopping_ = false;
  }

  /// The looks at a listing taken ahead are shared out as any other listing's, for the same owner.
  void list_ahead(StatusPrefetch& owner, Ahead& ahead) {
    const auto listed = ahead.list();
    if (listed && lookable_entries(*listed->listing) > 0) queue(owner, {}, listed);
  }

  /// The prefetch with the most runs queued goes first, since its walk is likely to end last.
  Queue& next_queue() {
    return *std::ranges::max_element(queues, {}, [](const Queue& queue) { return queue.runs.size(); });
  }

  void work() {
    give_way();
    const auto ready = [&] { return closing || !queues.empty(); };
    std::unique_lock lock(mutex);
    while (true) {
      if (!queued.wait_for(lock, NAP, ready)) {
        ++sleeping;
        queued.wait(lock, ready);
        --sleeping;
      }
      if (closing) return;
      Queue& queue = next_queue();
      StatusPrefetch& owner = *queue.owner;
      Run run = std::move(queue.runs.front());
      queue.runs.pop_front();
      if (queue.runs.empty()) std::erase_if(queues, [](const Queue& left) { return left.runs.empty(); });
      ++owner.running_;
      const bool more = !queues.empty() && sleeping > 0;
      lock.unlock();
      if (more) queued.notify_one();
      run.ahead ? list_ahead(owner, *run.ahead) : run.listed->run(run.begin, run.end);
      // What the run holds of the owner's looks goes before the owner may.
      run = Run{};
      lock.lock();
      if (--owner.running_ == 0 && owner.stopping_) idle.notify_all();
    }
  }
};

StatusPrefetch::StatusPrefetch(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

StatusPrefetch::~StatusPrefetch() { stop(); }

const std::shared_ptr<StatusPrefetch::Pool>& StatusPrefetch::shared_pool() {
  if (!pool_) pool_ = std::make_shared<Pool>();
  return pool_;
}

void StatusPrefetch::stop() {
  if (pool_) pool_->stop(*this);
}

void StatusPrefetch::start(std::string_view directory, std::shared_ptr<const DirectoryListing> listing) {
  if (listed_.contains(directory)) return;
  const bool looks = lookable_entries(*listing) >= MIN_ENTRIES;
  auto aheads = subdirectories_ahead(*listing);
  if ((!looks && aheads.empty()) || !started()) return;
  std::shared_ptr<Listed> listed;
  if (looks) {
    listed = std::make_shared<Listed>(directory, std::move(listing));
    listed_.emplace(listed->directory, listed);
  }
  pool_->queue(*this, aheads, listed);
}

std::shared_ptr<const DirectoryListing> StatusPrefetch::take_listing(std::string_view directory) {
  const auto known = ahead_.find(directory);
  if (known == ahead_.end()) return nullptr;
  const std::shared_ptr<Ahead> ahead = std::move(known->second);
  ahead_.erase(known);
  const std::shared_ptr<Listed> listed = ahead->take();
  if (!listed || listed_.contains(directory)) return nullptr;
  listed_.emplace(listed->directory, listed);
  // Its looks are taken; its own subdirectories are listed ahead in turn.
  const auto aheads = subdirectories_ahead(*listed->listing);
  if (!aheads.empty()) pool_->queue(*this, aheads, nullptr);
  return listed->listing;
}

bool StatusPrefetch::started() { return shared_pool()->started(); }

std::vector<std::shared_ptr<StatusPrefetch::Ahead>> StatusPrefetch::subdirectories_ahead(
    const DirectoryListing& listing) {
  std::vector<std::shared_ptr<Ahead>> aheads;
  // The walk lists the first at once, before a thread could; one alone is not worth handing over.
  bool first = true;
  for (const ListedEntry& entry : listing.entries) {
    if (entry.type != FileType::Directory || std::exchange(first, false)) continue;
    if (listed_.contains(entry.path) || ahead_.contains(entry.path)) continue;
    auto ahead = std::make_shared<Ahead>(entry.path);
    ahead_.emplace(ahead->directory, ahead);
    aheads.push_back(std::move(ahead));
  }
  return aheads;
}

std::optional<Result<TranscriptStatus>> StatusPrefetch::take(std::string_view directory, std::string_view name) {
  Listed* listed = last_ && last_->directory == directory ? last_ : nullptr;
  if (!listed) {
    const auto known = listed_.find(directory);
    if (known == listed_.end()) return std::nullopt;
    listed = known->second.get();
  }
  const std::vector<ListedEntry>& entries = listed->listing->entries;
  size_t entry = listed->next;
  if (entry >= entries.size() || entries[entry].name != name) {
    const ListedEntry* found = listed->listing->find(name);
    if (!found) return std::nullopt;
    entry = static_cast<size_t>(found - entries.data());
  }
  listed->next = entry + 1;
  last_ = listed;
  return listed->take(entry);
}

bool StatusPrefetch::holds(std::string_view text) const { return last_ && last_->listing->holds(text); }

}  // namespace zarvick
