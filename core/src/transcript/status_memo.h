#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/scoped.h"
#include "transcript/file.h"

// A sync looks at each file's status several times: for the fingerprint of its sources, for the stamps that pass
// unchanged files over, for the catalog; and it lists the same directories as often. Inside a `StatusMemoScope` the
// first of these looks stats the file or lists the directory, and the later ones are answered from what it found, so
// every decision of the sync rests on the status that its fingerprint folded. A file that changes after that is found
// changed by the next sync, whose fingerprint then differs. Whatever must see a file as it is now (to open it, or to
// tell whether it changed while it was read) stats it again.

namespace zarvick {

struct StatusMemo;
class LentStatusMemo;

/// The sources that asked for a status, as bits: bit `i` for asker `i`, and the last bit for every asker from there on.
using Askers = uint64_t;
inline constexpr size_t ASKER_BITS = 64;
constexpr Askers asker_bit(size_t asker) { return Askers{1} << (asker < ASKER_BITS ? asker : ASKER_BITS - 1); }

/// A path that both memos held when one took the other over: the status that it keeps, with the askers that it had,
/// and the lent memo's own look, with the askers that asked the lent memo.
struct SharedStatus {
  std::string_view path;  ///< Lives as long as the calling thread's memo.
  uint64_t path_hash;     ///< Its `recalled_path_hash`.
  FileStat kept;
  Askers kept_askers;
  FileStat lent;
  Askers lent_askers;
};
using SharedStatusVisitor = void (*)(void* visit, const SharedStatus& shared);

/// Installs a memo for the calling thread, until the scope ends. Scopes nest: an inner one uses the outer one's memo.
class [[nodiscard]] StatusMemoScope {
 public:
  /// Where a memo that the scope made goes once the scope ends: at once, or on a thread of its own, for a caller that
  /// is not to wait while a memo of every file of every source is torn down. Only one memo at a time is torn down
  /// aside: the next waits for the one before, and nothing waits for the last, not even the end of the program.
  enum class Teardown { Here, Aside };

  explicit StatusMemoScope(Teardown teardown = Teardown::Here);
  /// Installs the lent memo for the calling thread in place of any other, until the scope ends.
  explicit StatusMemoScope(LentStatusMemo& lent);
  StatusMemoScope(const StatusMemoScope&) = delete;
  StatusMemoScope& operator=(const StatusMemoScope&) = delete;
  ~StatusMemoScope();

 private:
  std::unique_ptr<StatusMemo> memo_;
  Teardown teardown_ = Teardown::Here;
  /// The lent memo installed, whose looks ahead stop with the scope.
  StatusMemo* lent_ = nullptr;
  std::optional<ScopedValue<StatusMemo*>> installed_;
};

/// A memo of its own for a thread that works for the thread that made it: installed on the worker by a
/// `StatusMemoScope`, and once that scope has ended there, taken over by the maker's memo with `take_over_status_memo`,
/// so that the maker goes on as if it had looked at, listed and walked all that the worker did. Made while the maker
/// has a memo, it shares the threads that look ahead for that memo, and its looks ahead end with the worker's scope.
class LentStatusMemo {
 public:
  LentStatusMemo();
  LentStatusMemo(const LentStatusMemo&) = delete;
  LentStatusMemo& operator=(const LentStatusMemo&) = delete;
  ~LentStatusMemo();

 private:
  friend class StatusMemoScope;
  friend void take_over_status_memo(LentStatusMemo& lent, void* visit, SharedStatusVisitor visitor);
  std::unique_ptr<StatusMemo> memo_;
};

/// Moves what the lent memo holds into the calling thread's memo, which keeps it alive: a status that both hold keeps
/// the calling thread's look and the askers of both, and is handed to `visit`, if there is one, for a caller that
/// folded what each memo found on its own. Without a memo on the calling thread, the lent one is dropped. No thread may
/// be using the lent memo, which is empty afterwards.
void take_over_status_memo(LentStatusMemo& lent, void* visit = nullptr, SharedStatusVisitor visitor = nullptr);
template <class Visit>
void take_over_status_memo(LentStatusMemo& lent, Visit&& visit) {
  take_over_status_memo(lent, &visit, [](void* visitor, const SharedStatus& shared) {
    (*static_cast<std::remove_reference_t<Visit>*>(visitor))(shared);
  });
}

/// The status that `resolve_transcript_path` finds, but answered from the thread's memo, which keeps what a first look
/// found. Only a status that was found is kept.
Result<FileStat> recall_transcript_status(std::string_view path);
/// As `stat_transcript`, from the same memo.
Result<TranscriptStat> recall_transcript_stat(std::string_view path);

/// An entry of a `DirectoryListing`.
struct ListedEntry {
  std::string_view name;
  std::string_view path;  ///< The directory joined with the name.
  FileType type;          ///< Of the entry itself: a link is not followed.
};

/// A directory's status and entries, sorted by name as `list_directory` gives them, with every entry's path in one
/// buffer that the listing owns: it is only ever shared, never copied.
class DirectoryListing {
 public:
  DirectoryListing(std::string_view directory, PackedListing packed);
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  FileStat status;
  std::vector<ListedEntry> entries;

  /// The entry of that name, if the listing has one.
  const ListedEntry* find(std::string_view name) const;
  /// Whether the text lies in the listing's own buffer, and so lives as long as the listing.
  bool holds(std::string_view text) const;

 private:
  std::string paths_;
};

/// Null when the path is no directory. The listing is kept in the thread's memo, if there is one, once it succeeded.
Result<std::shared_ptr<const DirectoryListing>> recall_directory_listing(std::string_view directory);

/// As `is_regular_file`, but answered from the listing of the file's directory that the thread's memo keeps, if it
/// keeps one: what the listing does not name is no file, and only an entry that is a link is looked at. For a file
/// whose presence decides how the files that the same listing gave are taken.
bool recall_is_regular_file(std::string_view path);

/// The paths that a walk found, as views into what it keeps alive (the listings it read, or the walk it filtered), so
/// that a file found costs no copy of its path.
class FoundFiles {
 public:
  using const_iterator = std::vector<std::string_view>::const_iterator;

  const_iterator begin() const { return files_.begin(); }
  const_iterator end() const { return files_.end(); }
  size_t size() const { return files_.size(); }

  void keep(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  /// The path must lie in what this keeps.
  void add(std::string_view path) { files_.push_back(path); }
  std::vector<std::string> copied() const { return {files_.begin(), files_.end()}; }

 private:
  std::vector<std::shared_ptr<const void>> owners_;
  std::vector<std::string_view> files_;
};

/// The files that `walk` finds, kept in the thread's memo, if there is one, under a key that names the walk (a root and
/// what of it is wanted), so that a walk runs once per sync.
Result<std::shared_ptr<const FoundFiles>> recall_walk(std::string_view key,
                                                      const std::function<Result<FoundFiles>()>& walk);

/// As `canonical_path`, kept in the thread's memo once it succeeded: for the roots that every locator is checked
/// against, not for the locators, whose links are resolved as they are when the file is read.
Result<std::string> recall_canonical_path(std::string_view path);

/// While it lives, marks every status that the calling thread's memo is asked for, found or kept, as asked for by
/// `asker`, so that a caller can tell which files one piece of work rested on. An inner scope marks in place of an
/// outer one.
class [[nodiscard]] StatusNoteScope {
 public:
  explicit StatusNoteScope(size_t asker);
  StatusNoteScope(const StatusNoteScope&) = delete;
  StatusNoteScope& operator=(const StatusNoteScope&) = delete;

 private:
  ScopedValue<Askers> installed_;
};

/// Whether the calling thread has a memo.
bool status_memo_installed();

/// How many statuses the thread's memo holds; none without a memo.
size_t recalled_status_count();

/// The hash that the memo keys a path by, eight bytes at a time: for a caller that keys the same paths, and is handed
/// the memo's hash of each with its status, so that a path is hashed once.
uint64_t recalled_path_hash(std::string_view path);

/// Calls `visit` on the memo's statuses, through a plain pointer to a function rather than a `std::function`, since it
/// is called for every file.
using StatusVisitor = void (*)(void* visit, std::string_view path, uint64_t path_hash, const FileStat& status,
                               Askers askers);
void visit_recalled_statuses_with(void* visit, StatusVisitor visitor);

/// Calls `visit` with every status that the thread's memo holds, the path's `recalled_path_hash` and the askers that
/// asked for it, in no order. Does nothing without a memo.
template <class Visit>
void visit_recalled_statuses(Visit&& visit) {
  visit_recalled_statuses_with(
      &visit, [](void* visitor, std::string_view path, uint64_t path_hash, const FileStat& status, Askers askers) {
        (*static_cast<std::remove_reference_t<Visit>*>(visitor))(path, path_hash, status, askers);
      });
}

}  // namespace zarvick
