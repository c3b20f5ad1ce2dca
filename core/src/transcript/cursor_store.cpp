#include "transcript/cursor_store.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/output.h"
#include "base/text.h"
#include "base/time.h"
#include "transcript/cursor_check.h"
#include "transcript/prefix_hash.h"
#include "transcript/settled.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

using StoredText = std::optional<std::string>;

/// Copies of the cursor for whoever inspects the table. Only the state's text is read back.
struct CursorColumns {
  uint64_t committed_offset = 0;
  TextView prefix_hash;
  std::optional<std::string> dev_ino;
};

CursorColumns columns_of(const std::optional<TranscriptFileCursor>& file) {
  if (!file) return {};
  CursorColumns columns{file->offset, file->prefix_hash};
  if (file->device && file->inode) columns.dev_ino = fmt::format("{}:{}", *file->device, *file->inode);
  return columns;
}

Result<StoredText> load_text(sql::Connection& store, CursorLocator target) {
  const auto row =
      store.find<StoredText>("SELECT parser_state_json FROM transcript_cursors WHERE source = ? AND locator = ?",
                             target.source, utf8_lossy(target.path));
  return TRY(row).value_or(std::nullopt);
}

/// Changes nothing when another writer has replaced `earlier` since it was loaded.
Result<void> replace_parser_state_if_unchanged(sql::Connection& store, CursorLocator target, std::string_view earlier,
                                               const TranscriptCursorState& state) {
  return store.execute(
      "UPDATE transcript_cursors SET parser_state_json = ?1 WHERE source = ?2 AND locator = ?3 "
      "AND parser_state_json = ?4",
      transcript_cursor_state_to_json(target.source, state), target.source, utf8_lossy(target.path), earlier);
}

/// What must stay equal for a cursor that was found current to be current still. The change time counts, because a
/// settled note holds only for the change time that it was taken at. A sweep makes one for every file it passes over,
/// so it is written with `to_chars`, as "len:mtime:ctime:device:inode:compressed" in decimal, without a format string
/// or an allocation.
class UnchangedStamp {
 public:
  explicit UnchangedStamp(const TranscriptStat& stat) {
    const FileStat& status = stat.metadata;
    append(stat.len);
    append(status.stamp_mtime_ns());
    append(status.ctime_ns);
    append(status.device);
    append(status.inode);
    append(stat.compressed ? 1 : 0);
  }

  std::string_view text() const { return {bytes_.data(), size_ - 1}; }

 private:
  template <class Number>
  void append(Number number) {
    size_ = static_cast<size_t>(std::to_chars(bytes_.data() + size_, bytes_.data() + bytes_.size(), number).ptr -
                                bytes_.data());
    bytes_[size_++] = ':';
  }

  /// Six numbers of at most 20 digits and a sign, each with its separator.
  std::array<char, 6 * 22> bytes_{};
  size_t size_ = 0;
};

/// Only while the state is the one that was found current: any other write of it drops the stamp. A stamp that cannot
/// be noted costs only the loading of the state at the next sweep.
void note_unchanged_stamp(sql::Connection& store, CursorLocator target, std::string_view state_text,
                          const TranscriptStat& stat, int64_t settled_at_ms) {
  const auto noted = store.execute(
      "UPDATE transcript_cursors SET unchanged_stamp = ?1, stamp_settled_ms = ?2 WHERE source = ?3 AND locator = ?4 "
      "AND parser_state_json = ?5",
      UnchangedStamp(stat).text(), settled_at_ms, target.source, utf8_lossy(target.path), state_text);
  if (!noted) print_notice("  [sync] could not stamp {} as unchanged: {}", utf8_lossy(target.path), noted.error());
}

bool describes_exactly(const TranscriptFileCursor& cursor, const TranscriptStat& stat) {
  return cursor.size == stat.len && cursor.mtime_ns == stat.metadata.stamp_mtime_ns() &&
         cursor.compressed == stat.compressed && cursor.device == stat.metadata.device &&
         cursor.inode == stat.metadata.inode;
}

/// The cursors of the passes over one file.
struct Passes {
  const TranscriptFileCursor& records;
  std::optional<TranscriptFileCursor> scan;

  std::optional<std::string> scan_prefix_hash() const { return scan ? std::optional(scan->prefix_hash) : std::nullopt; }

  bool are_vouched_for(const SettledStat& settled, std::string_view path, const FileStat& status) const {
    return settled.prefix_hash == records.prefix_hash && settled.scan_prefix_hash == scan_prefix_hash() &&
           is_still_settled({settled.ctime_ns, settled.settled_at_ms}, path, status);
  }

  bool are_valid(std::string_view path) const {
    if (!validate_transcript_cursor(records, path).valid) return false;
    return !scan || stand_together() || validate_transcript_cursor(*scan, path).valid;
  }

  bool stand_together() const {
    TranscriptFileCursor aligned = *scan;
    aligned.unchanged_since_ms = records.unchanged_since_ms;
    return aligned == records;
  }
};

}  // namespace

Result<TranscriptCursorState> load_parser_state(sql::Connection& store, CursorLocator target) {
  return parse_transcript_cursor_state(target.source, TRY(load_text(store, target)));
}

Result<TranscriptCursorState> load_parser_state(sql::Connection& store, CursorCheckpoint target) {
  const auto row = TRY(store.find<StoredText>(
      "SELECT parser_state_json FROM session_hydration_checkpoints WHERE source = ? AND session_id = ? "
      "AND location = ?",
      target.session.source, target.session.session_id, target.location));
  return parse_transcript_cursor_state(target.session.source, row.value_or(std::nullopt));
}

Result<void> save_parser_state(sql::Connection& store, CursorLocator target, const TranscriptCursorState& state) {
  const CursorColumns columns = columns_of(state.file);
  return store.execute(
      "INSERT INTO transcript_cursors (source, locator, committed_offset, prefix_hash, dev_ino, parser_state_json, "
      "updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(source, locator) DO UPDATE SET "
      "committed_offset = excluded.committed_offset, prefix_hash = excluded.prefix_hash, dev_ino = excluded.dev_ino, "
      "unchanged_stamp = NULL, stamp_settled_ms = NULL, parser_state_json = excluded.parser_state_json, "
      "updated_ms = excluded.updated_ms",
      target.source, utf8_lossy(target.path), columns.committed_offset, columns.prefix_hash, columns.dev_ino,
      transcript_cursor_state_to_json(target.source, state), current_time_ms());
}

Result<void> save_parser_state(sql::Connection& store, CursorCheckpoint target, const TranscriptCursorState& state) {
  const CursorColumns columns = columns_of(state.file);
  return store.execute(
      "UPDATE session_hydration_checkpoints SET committed_offset = ?, prefix_hash = ?, dev_ino = ?, "
      "parser_state_json = ? WHERE source = ? AND session_id = ? AND location = ?",
      columns.committed_offset, columns.prefix_hash, columns.dev_ino,
      transcript_cursor_state_to_json(target.session.source, state), target.session.source, target.session.session_id,
      target.location);
}

Result<bool> transcript_cursor_exists(sql::Connection& store, CursorLocator target) {
  return store.one<bool>("SELECT EXISTS(SELECT 1 FROM transcript_cursors WHERE source = ? AND locator = ?)",
                         target.source, utf8_lossy(target.path));
}

Result<void> delete_transcript_cursor(sql::Connection& store, CursorLocator target) {
  return store.execute("DELETE FROM transcript_cursors WHERE source = ? AND locator = ?", target.source,
                       utf8_lossy(target.path));
}

Result<uint64_t> stamp_transcript_cursor_at_end(sql::Connection& store, CursorLocator target) {
  TranscriptCursorState state = TRY(load_parser_state(store, target));
  const File file = TRY(File::open(target.path));
  const FileStat& status = file.status_at_open();
  state.file = TranscriptFileCursor{.offset = status.size,
                                    .device = status.device,
                                    .inode = status.inode,
                                    .mtime_ns = status.stamp_mtime_ns(),
                                    .size = status.size,
                                    .prefix_hash = TRY(hash_stored_prefix(file, status.size))};
  TRY(save_parser_state(store, target, state));
  return prefix_sample_size(status.size);
}

Result<bool> transcript_cursor_current(sql::Connection& store, CursorLocator target, ScanCursorOf scan_cursor_of,
                                       bool mark_settled) {
  const StoredText text = TRY(load_text(store, target));
  TranscriptCursorState state = parse_transcript_cursor_state(target.source, text);
  const auto stat = stat_transcript(target.path);
  if (!state.file || !stat || !describes_exactly(*state.file, *stat)) return false;

  const Passes passes{*state.file, state.parser && scan_cursor_of ? scan_cursor_of(*state.parser) : std::nullopt};
  if (state.parser && !passes.scan) return false;
  if (state.settled && passes.are_vouched_for(*state.settled, target.path, stat->metadata)) {
    note_unchanged_stamp(store, target, *text, *stat, state.settled->settled_at_ms);
    return true;
  }

  // Asked before the hashing, so that a write during it cannot fall within the noted change time.
  const bool settled = mark_settled && file_settled_for(target.path, stat->metadata);
  if (!passes.are_valid(target.path)) return false;
  if (!settled) return true;
  state.settled = {stat->metadata.ctime_ns, current_time_ms(), state.file->prefix_hash, passes.scan_prefix_hash()};
  if (const auto noted = replace_parser_state_if_unchanged(store, target, *text, state); !noted) {
    print_notice("  [sync] could not record {} as settled: {}", utf8_lossy(target.path), noted.error());
  } else {
    note_unchanged_stamp(store, target, transcript_cursor_state_to_json(target.source, state), *stat,
                         state.settled->settled_at_ms);
  }
  return true;
}

/// The primary key gives the rows in the order of their locators already.
Result<void> CursorStamps::load() {
  auto& stamps = stamps_.emplace();
  auto rows = TRY(store_.query(
      "SELECT locator, unchanged_stamp, stamp_settled_ms FROM transcript_cursors WHERE source = ?", source_));
  // The columns are taken as stored, unchecked: a locator is looked up only by valid text, which no other bytes equal,
  // and a stamp is only compared. A NULL stamp has no bytes, and a NULL time of its note is none.
  while (TRY(rows.next())) {
    stamps.push_back({texts_.add(rows.stored_bytes(0)), texts_.add(rows.stored_bytes(1)), rows.stored_integer(2)});
  }
  const auto by_locator = [&](const Stamp& left, const Stamp& right) {
    return texts_.view(left.locator) < texts_.view(right.locator);
  };
  if (!std::ranges::is_sorted(stamps, by_locator)) std::ranges::sort(stamps, by_locator);
  return {};
}

const CursorStamps::Stamp* CursorStamps::find_locator(std::string_view locator) {
  const std::span<const Stamp> stamps = *stamps_;
  const Stamp* found =
      find_first_sorted(stamps, locator, next_, [&](const Stamp& stamp) { return texts_.view(stamp.locator); });
  if (found) next_ = static_cast<size_t>(found - stamps.data()) + 1;
  return found;
}

Result<const CursorStamps::Stamp*> CursorStamps::ask(std::string_view locator) {
  asked_.reset();
  asked_texts_ = TextArena();
  auto rows = TRY(store_.query(
      "SELECT locator, unchanged_stamp, stamp_settled_ms FROM transcript_cursors WHERE source = ? AND locator = ?",
      source_, locator));
  if (!TRY(rows.next())) return nullptr;
  asked_ =
      Stamp{asked_texts_.add(rows.stored_bytes(0)), asked_texts_.add(rows.stored_bytes(1)), rows.stored_integer(2)};
  return &*asked_;
}

Result<const CursorStamps::Stamp*> CursorStamps::find(std::string_view path) {
  if (!stamps_ && !many_files_) return ask(is_valid_utf8(path) ? path : utf8_lossy(path));
  if (!stamps_) TRY(load());
  // Most sweeps ask of files that have no cursor of this source at all, such as sidecars that do not exist.
  if (stamps_->empty()) return nullptr;
  return is_valid_utf8(path) ? find_locator(path) : find_locator(utf8_lossy(path));
}

Result<bool> CursorStamps::has_cursor(std::string_view path) { return TRY(find(path)) != nullptr; }

Result<bool> CursorStamps::has_any() {
  if (!stamps_ && !many_files_) {
    return store_.one<bool>("SELECT EXISTS(SELECT 1 FROM transcript_cursors WHERE source = ?)", source_);
  }
  if (!stamps_) TRY(load());
  return !stamps_->empty();
}

Result<std::vector<std::string>> CursorStamps::locators_except(std::span<const std::string> paths) {
  if (!stamps_) TRY(load());
  const std::vector<Stamp>& stamps = *stamps_;
  std::vector<bool> is_among(stamps.size());
  for (const std::string& path : paths) {
    if (const Stamp* stamp = TRY(find(path))) is_among[static_cast<size_t>(stamp - stamps.data())] = true;
  }
  next_ = 0;
  std::vector<std::string> locators;
  for (size_t index = 0; index < stamps.size(); ++index) {
    if (!is_among[index]) locators.emplace_back(texts_.view(stamps[index].locator));
  }
  return locators;
}

Result<bool> CursorStamps::is_current(std::string_view path, ScanCursorOf scan_cursor_of, bool mark_settled) {
  const Stamp* stamp = TRY(find(path));
  if (!stamp) return false;
  if (stamp->status.size > 0) {
    const auto stat = recall_transcript_stat(path);
    if (stat && UnchangedStamp(*stat).text() == texts_of(stamp).view(stamp->status) &&
        is_still_settled({stat->metadata.ctime_ns, stamp->settled_at_ms}, path, stat->metadata)) {
      return true;
    }
  }
  return transcript_cursor_current(store_, {source_, path}, scan_cursor_of, mark_settled);
}

}  // namespace zarvick
