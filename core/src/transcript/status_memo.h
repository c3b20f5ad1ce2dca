#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

/// Installs a memo for the calling thread, until the scope ends. Scopes nest: an inner one uses the outer one's memo.
class [[nodiscard]] StatusMemoScope {
 public:
  StatusMemoScope();
  StatusMemoScope(const StatusMemoScope&) = delete;
  StatusMemoScope& operator=(const StatusMemoScope&) = delete;
  ~StatusMemoScope();

 private:
  std::unique_ptr<StatusMemo> memo_;
  std::optional<ScopedValue<StatusMemo*>> installed_;
};

/// The status that `resolve_transcript_path` finds, but answered from the thread's memo, which keeps what a first look
/// found. Only a status that was found is kept.
Result<FileStat> recall_transcript_status(std::string_view path);
/// As `stat_transcript`, from the same memo.
Result<TranscriptStat> recall_transcript_stat(std::string_view path);

/// A directory's status and entries, as `list_directory` gives them.
using DirectoryListing = StatusAndEntries;

/// Null when the path is no directory. The listing is kept in the thread's memo, if there is one, once it succeeded.
Result<std::shared_ptr<const DirectoryListing>> recall_directory_listing(std::string_view directory);

/// The files that `walk` finds, kept in the thread's memo, if there is one, under a key that names the walk (a root and
/// what of it is wanted), so that a walk runs once per sync.
Result<std::shared_ptr<const std::vector<std::string>>> recall_walk(
    std::string_view key, const std::function<Result<std::vector<std::string>>()>& walk);

/// As `canonical_path`, kept in the thread's memo once it succeeded: for the roots that every locator is checked
/// against, not for the locators, whose links are resolved as they are when the file is read.
Result<std::string> recall_canonical_path(std::string_view path);

/// The sources that asked for a status, as bits: bit `i` for asker `i`, and the last bit for every asker from there on.
using Askers = uint64_t;
inline constexpr size_t ASKER_BITS = 64;
constexpr Askers asker_bit(size_t asker) { return Askers{1} << (asker < ASKER_BITS ? asker : ASKER_BITS - 1); }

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

/// Calls `visit` with every status that the thread's memo holds and the askers that asked for it, in no order. Does
/// nothing without a memo.
void visit_recalled_statuses(
    const std::function<void(std::string_view path, const FileStat& status, Askers askers)>& visit);

}  // namespace zarvick
