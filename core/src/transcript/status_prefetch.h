#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transcript/file.h"

// Every sync looks at the status of every file that an inventory lists, since an appended line changes no directory,
// and each look is a call into the system that costs more than all else done for the file. When the memo lists a
// directory of enough entries, a `StatusPrefetch` starts looking at each of them, as the memo's first look would, on a
// few threads of its own, and the memo's first look at such a path takes the answer. A look taken a little earlier,
// within the same listing's life, stands for one taken at the first look, as the listing itself does.
//
// A walk lists each subdirectory of a listing next, one after another, so the threads list those ahead of it too, and
// look at their files; the memo takes such a listing when it is ready, and lists the directory by itself otherwise. A
// listing taken a little earlier within the same memo stands for one taken when the walk comes to it.
//
// Threading: only the thread that made the prefetch calls its members, and it never waits for the threads that look:
// a look or a listing that is not done when it is asked for is taken by the caller. Those threads belong to a pool that
// every prefetch made with it shares (a sync's memo and the memos it lends to the threads that take an inventory
// aside), so that their number follows what helps rather than how many memos look at once. They touch only the looks
// and listings they were handed. A prefetch that stops, or ends, drops its own looks and listings not begun, leaving
// every other prefetch's, and waits for those of its own that a thread is at; the pool's threads are joined once no
// prefetch shares it.

namespace zarvick {

class DirectoryListing;

class StatusPrefetch {
 public:
  /// Fewer entries to look at than this are looked at one by one, as they are asked for: handing them over costs about
  /// as much.
  static constexpr size_t MIN_ENTRIES = 4;
  /// The threads of a pool, started when any prefetch that shares it first has a listing worth it.
  static constexpr size_t THREADS = 8;

  /// The threads that look and list ahead for the prefetches that share it, and the work that those queued.
  struct Pool;

  /// Shares the threads of `pool`, or, without one, of a pool of its own, made once it is needed.
  explicit StatusPrefetch(std::shared_ptr<Pool> pool = nullptr);
  StatusPrefetch(const StatusPrefetch&) = delete;
  StatusPrefetch& operator=(const StatusPrefetch&) = delete;
  /// Stops.
  ~StatusPrefetch();

  /// The pool whose threads it shares, for a prefetch that is to share them too.
  const std::shared_ptr<Pool>& shared_pool();

  /// Starts looking at every entry of the listing of `directory` that is no directory, if it has enough of them, and
  /// listing its subdirectories but the first, which the walk lists next. Once per directory. A walk lists a directory
  /// rather than look at it, so an entry that is one is left to the caller.
  void start(std::string_view directory, std::shared_ptr<const DirectoryListing> listing);
  /// The listing of `directory`, a subdirectory of a started listing, if a thread of the prefetch listed it ahead and
  /// looked at its entries, and nothing otherwise, and then the caller lists it and starts its looks. Once only. A
  /// listing taken lists its own subdirectories ahead in turn.
  std::shared_ptr<const DirectoryListing> take_listing(std::string_view directory);
  /// What `resolve_transcript_status_in` found for the entry `name` of `directory`, inside the directory opened for
  /// looking, if a started listing holds it and its look is done. Once only: nothing when the look is not done, was
  /// taken before, or no started listing holds the entry, and then the caller looks by itself.
  std::optional<Result<TranscriptStatus>> take(std::string_view directory, std::string_view name);
  /// Whether the text lies in the listing whose answer was taken last, and so lives as long as that listing is kept.
  bool holds(std::string_view text) const;
  /// Drops the looks and listings that it handed to the pool and no thread began, and waits for those that a thread is
  /// at, so that none is touched once this returns: for a prefetch whose answers nobody is to ask for. What is done is
  /// still taken, and a later listing starts looks again.
  void stop();

 private:
  struct Listed;
  struct Ahead;

  /// Whether the pool's threads run, started with the first listing that is worth it.
  bool started();
  /// The subdirectories of the listing that are to be listed ahead, each added to `ahead_`.
  std::vector<std::shared_ptr<Ahead>> subdirectories_ahead(const DirectoryListing& listing);

  std::unordered_map<std::string_view, std::shared_ptr<Listed>> listed_;
  std::unordered_map<std::string_view, std::shared_ptr<Ahead>> ahead_;
  Listed* last_ = nullptr;
  std::shared_ptr<Pool> pool_;
  /// The pool's threads at work on what this prefetch handed over, and whether it is stopping, under the pool's lock.
  size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace zarvick
