#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_arena.h"
#include "sql/connection.h"
#include "store/session_identity.h"
#include "transcript/cursor_state.h"

// Cursor states in the store. A stored state that cannot be read loads as the empty state.

namespace zarvick {

/// A row of `transcript_cursors`: the sweep's place in one file. Its locator is the path as text.
struct CursorLocator {
  std::string_view source;
  std::string_view path;
};

/// A row of `session_hydration_checkpoints`.
struct CursorCheckpoint {
  SessionKey session;
  Location location = Location::Local;
};

Result<TranscriptCursorState> load_parser_state(sql::Connection& store, CursorLocator target);
Result<TranscriptCursorState> load_parser_state(sql::Connection& store, CursorCheckpoint target);
Result<void> save_parser_state(sql::Connection& store, CursorLocator target, const TranscriptCursorState& state);
/// Does nothing when the checkpoint has no row yet.
Result<void> save_parser_state(sql::Connection& store, CursorCheckpoint target, const TranscriptCursorState& state);

Result<bool> transcript_cursor_exists(sql::Connection& store, CursorLocator target);
Result<void> delete_transcript_cursor(sql::Connection& store, CursorLocator target);

/// Puts the cursor of a plain file, which was read whole, at its end. Answers the bytes hashed.
Result<uint64_t> stamp_transcript_cursor_at_end(sql::Connection& store, CursorLocator target);

/// The cursor of the second pass that a parser state keeps over the same file. Absent when the file must be read,
/// changed or not.
using ScanCursorOf = std::optional<TranscriptFileCursor> (*)(std::string_view parser_state);

/// Whether the file is exactly as its stored cursor saw it and needs no reading. Where a parser state is stored, its
/// scan cursor must hold too. With `mark_settled`, a settled file is noted, which spares later checks the hashing.
/// A settled file that is found current gets its status as the cursor's unchanged stamp.
Result<bool> transcript_cursor_current(sql::Connection& store, CursorLocator target, ScanCursorOf scan_cursor_of,
                                       bool mark_settled);

/// The cursors of one source as a sweep finds them, loaded by one query when first asked. A file whose status (as the
/// sync's `StatusMemoScope` first found it) equals its cursor's unchanged stamp, and whose settled note still holds, is
/// current without its parser state being loaded;
/// any other is asked of `transcript_cursor_current`. Good for one sweep that asks of each file before it writes the
/// file's cursor.
///
/// A sweep of a few files asks for each cursor on its own instead (`many_files` false), which costs what those files
/// cost rather than what the store holds.
class CursorStamps {
 public:
  CursorStamps(sql::Connection& store, std::string_view source, bool many_files = true)
      : store_(store), source_(source), many_files_(many_files) {}

  Result<bool> has_cursor(std::string_view path);
  /// Whether the source has any cursor at all.
  Result<bool> has_any();
  Result<bool> is_current(std::string_view path, ScanCursorOf scan_cursor_of, bool mark_settled);
  /// The locators of the cursors that none of `paths` has, in their order. The stamps of those that are deleted after
  /// are never asked for, since their files are not among the sweep's.
  Result<std::vector<std::string>> locators_except(std::span<const std::string> paths);

 private:
  struct Stamp {
    TextArena::Place locator;
    /// Empty without a stamp: no file's stamp is empty.
    TextArena::Place status;
    int64_t settled_at_ms = 0;
  };

  Result<const Stamp*> find(std::string_view path);
  Result<void> load();
  const Stamp* find_locator(std::string_view locator);
  /// The one cursor of the locator, good until the next call.
  Result<const Stamp*> ask(std::string_view locator);
  /// Where the stamp's texts are kept.
  const TextArena& texts_of(const Stamp* stamp) const { return asked_ && stamp == &*asked_ ? asked_texts_ : texts_; }

  sql::Connection& store_;
  std::string source_;
  bool many_files_;
  TextArena texts_;
  /// The cursor last asked for on its own, with the texts it names.
  std::optional<Stamp> asked_;
  TextArena asked_texts_;
  /// Sorted by locator.
  std::optional<std::vector<Stamp>> stamps_;
  /// Where the next lookup is tried first: a sweep asks of its files mostly in the order of their locators.
  size_t next_ = 0;
};

}  // namespace zarvick
