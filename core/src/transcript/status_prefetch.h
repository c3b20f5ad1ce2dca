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
// Threading: only the thread that made the prefetch calls its members, and it never waits for the prefetch's threads:
// a look or a listing that is not done when it is asked for is taken by the caller. The threads touch only the looks
// and listings they were handed. The prefetch's end drops the looks not begun, and joins its threads once those that
// run are done.

namespace zarvick {

class DirectoryListing;

class StatusPrefetch {
 public:
  /// Fewer entries to look at than this are looked at one by one, as they are asked for: handing them over costs about
  /// as much.
  static constexpr size_t MIN_ENTRIES = 4;
  /// The threads that look, started with the first listing that is worth it.
  static constexpr size_t THREADS = 3;

  StatusPrefetch();
  StatusPrefetch(const StatusPrefetch&) = delete;
  StatusPrefetch& operator=(const StatusPrefetch&) = delete;
  ~StatusPrefetch();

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

 private:
  struct Listed;
  struct Ahead;
  struct Pool;

  /// Whether the threads run, started with the first listing that is worth it.
  bool started();
  /// The subdirectories of the listing that are to be listed ahead, each added to `ahead_`.
  std::vector<std::shared_ptr<Ahead>> subdirectories_ahead(const DirectoryListing& listing);

  std::unordered_map<std::string_view, std::shared_ptr<Listed>> listed_;
  std::unordered_map<std::string_view, std::shared_ptr<Ahead>> ahead_;
  Listed* last_ = nullptr;
  std::unique_ptr<Pool> pool_;
};

}  // namespace zarvick
