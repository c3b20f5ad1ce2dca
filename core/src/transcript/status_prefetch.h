#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "transcript/file.h"

// Every sync looks at the status of every file that an inventory lists, since an appended line changes no directory,
// and each look is a call into the system that costs more than all else done for the file. When the memo lists a
// directory of enough entries, a `StatusPrefetch` starts looking at each of them, as the memo's first look would, on a
// few threads of its own, and the memo's first look at such a path takes the answer. A look taken a little earlier,
// within the same listing's life, stands for one taken at the first look, as the listing itself does.
//
// Threading: only the thread that made the prefetch calls its members, and it never waits for the prefetch's threads:
// a look that is not done when it is asked for is taken by the caller. The threads touch only the looks they were
// handed. The prefetch's end drops the looks not begun, and joins its threads once those that run are done.

namespace zarvick {

class DirectoryListing;

class StatusPrefetch {
 public:
  /// Fewer entries than this are looked at one by one, as they are asked for: handing them over costs about as much.
  static constexpr size_t MIN_ENTRIES = 4;
  /// The threads that look, started with the first listing that is worth it.
  static constexpr size_t THREADS = 3;

  StatusPrefetch();
  StatusPrefetch(const StatusPrefetch&) = delete;
  StatusPrefetch& operator=(const StatusPrefetch&) = delete;
  ~StatusPrefetch();

  /// Starts looking at every entry of the listing of `directory`, if it has enough of them. Once per directory.
  void start(std::string_view directory, std::shared_ptr<const DirectoryListing> listing);
  /// What `resolve_transcript_status_in` found for the entry `name` of `directory`, inside the directory opened for
  /// looking, if a started listing holds it and its look is done. Once only: nothing when the look is not done, was
  /// taken before, or no started listing holds the entry, and then the caller looks by itself.
  std::optional<Result<TranscriptStatus>> take(std::string_view directory, std::string_view name);
  /// Whether the text lies in the listing whose answer was taken last, and so lives as long as that listing is kept.
  bool holds(std::string_view text) const;

 private:
  struct Listed;
  struct Pool;

  std::unordered_map<std::string_view, std::shared_ptr<Listed>> listed_;
  Listed* last_ = nullptr;
  std::unique_ptr<Pool> pool_;
};

}  // namespace zarvick
