/*
 * Reads a transcript line by line from where a saved cursor left off, and makes the next cursor
 * afterwards. Opening checks the old cursor against the content and status, picks the start
 * offset, and records the status and the hash of the content up to its length then.
 * `cursor_after_read` compares the file with that record and gives no cursor if it was replaced,
 * cut short or rewritten, so a cursor is saved only for content that still stands.
 */
#include "transcript/cursor_reader.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/number.h"
#include "base/text.h"
#include "base/time.h"
#include "transcript/cold_read.h"
#include "transcript/cursor_check.h"
#include "transcript/prefix_hash.h"
#include "transcript/read.h"
#include "transcript/settled.h"

namespace zarvick {
namespace {

/// A transcript that has stood still for this long is no longer being written.
constexpr int64_t SETTLED_AFTER_MS = 120'000;

// The limit can only move the start back: a cursor at 900 with a limit of 600 resumes at 600. A
// file whose size and time still match keeps the moment since when it has stood still, so that
// moment carries over from sync to sync; 120 seconds after it, the file counts as settled. A
// changed file starts the count at now.
CursorEvaluation resume_at(const TranscriptFileCursor& cursor, const TranscriptStat& stat,
                           std::optional<uint64_t> resume_limit) {
  const int64_t now = current_time_ms();
  const bool unchanged = stat.len == cursor.size && stat.metadata.stamp_mtime_ns() == cursor.mtime_ns;
  const int64_t since = unchanged && cursor.unchanged_since_ms > 0 ? cursor.unchanged_since_ms : now;
  return {.start_offset = std::min(cursor.offset, resume_limit.value_or(UINT64_MAX)),
          .unchanged_since_ms = since,
          .settled_at_open = saturating_sub(now, since) >= SETTLED_AFTER_MS};
}

CursorEvaluation start_over(const std::optional<TranscriptFileCursor>& cursor) {
  // A cursor at offset 0 had consumed nothing, so dropping it is not reported.
  return {.unchanged_since_ms = current_time_ms(), .cursor_discarded = cursor && cursor->offset != 0};
}

bool is_same_file(const TranscriptStat& a, const TranscriptStat& b) {
  return a.compressed == b.compressed && a.metadata.device == b.metadata.device && a.metadata.inode == b.metadata.inode;
}

}  // namespace

Result<TranscriptCursorReader> open_transcript_for_read(std::string_view path,
                                                        const std::optional<TranscriptFileCursor>& cursor,
                                                        std::optional<uint64_t> resume_limit) {
  // A resumed read is likely to need only the end, so it streams; a read from the start may hold
  // the bytes for later readers.
  const Holding holding = cursor && cursor->offset != 0 ? Holding::Stream : Holding::RetainIfSmall;
  OpenedTranscript opened = TRY(open_transcript_content(path, holding));
  const TranscriptStat& stat = opened.stat;
  uint64_t hashed_bytes = 0;
  const auto hash = [&](uint64_t length) {
    // Held bytes have no source, and hashing them reads nothing from the file, so they are not
    // counted.
    if (opened.content.source()) hashed_bytes += prefix_sample_size(length);
    return hash_transcript_prefix(opened.content, length);
  };

  // The length is tested first, so no hash is asked for beyond the end. A failed hash only
  // discards the cursor, whereas a failure of the end hash below fails the opening.
  const bool holds = cursor && stat.len >= cursor->offset && ok(hash(cursor->offset)) == cursor->prefix_hash &&
                     cursor_fits_stat(*cursor, stat);
  const CursorEvaluation evaluation = holds ? resume_at(*cursor, stat, resume_limit) : start_over(cursor);
  // A cursor at the very end has just had this same hash confirmed, so it is not computed twice.
  std::string end_hash = holds && cursor->offset == stat.len ? cursor->prefix_hash : TRY(hash(stat.len));

  TranscriptCursorReader reader(path, LineReader(std::move(opened.content), evaluation.start_offset));
  reader.at_open_ = stat;
  reader.end_hash_ = std::move(end_hash);
  reader.evaluation_ = evaluation;
  reader.counters_.hashed_bytes = hashed_bytes;
  return reader;
}

Result<TranscriptLine> TranscriptCursorReader::next_line() {
  TRY(check_sweep_cancelled());
  TranscriptLine line = TRY(lines_.next());
  if (line.text.empty()) return line;
  if (is_valid_utf8(line.text)) {
    ++counters_.lines_read;
  } else {
    ++counters_.invalid_lines;
    // The text is dropped but the line's other fields stay.
    line.text = {};
  }
  return line;
}

// Works on a duplicate, so reading the range does not move the window under the line last answered
// by `next_line`.
LineReader TranscriptCursorReader::range(uint64_t start, uint64_t end) const {
  return LineReader(lines_.content().duplicate(), start, end);
}

Result<std::optional<TranscriptFileCursor>> TranscriptCursorReader::cursor_after_read(uint64_t offset) {
  const TranscriptStat now = TRY(is_held() ? stat_transcript(path_) : lines_.content().source()->stat());
  // A file that was opened at 1000 bytes and read to 1200 must still have 1200.
  if (!is_same_file(now, at_open_) || now.len < std::max(offset, at_open_.len)) return std::nullopt;
  const bool changed = now != at_open_;
  // An equal status proves nothing on a filesystem that is not reliable, so there, as after a
  // change, the content up to the opening length is hashed again from the file.
  const bool untouched = !changed && is_reliable_local_filesystem(path_, now.metadata);
  if (!untouched && TRY(hash_from_file(at_open_.len)) != end_hash_) return std::nullopt;

  // Size and time are those at the opening. Were they those of now, lines that were appended after the last one read
  // would lie behind a cursor that matches its file, and be skipped.
  TranscriptFileCursor cursor{.offset = offset,
                              .device = at_open_.metadata.device,
                              .inode = at_open_.metadata.inode,
                              .mtime_ns = at_open_.metadata.stamp_mtime_ns(),
                              .size = std::max(offset, at_open_.len),
                              .unchanged_since_ms = changed ? current_time_ms() : evaluation_.unchanged_since_ms,
                              .compressed = at_open_.compressed};
  cursor.prefix_hash = TRY(hash_committed_prefix(offset, untouched));
  cursor.stored_hash = TRY(hash_stored_bytes(now.metadata.size));
  return cursor;
}

/// The file as it is on disk, whatever this reader has in memory.
Result<TranscriptSource> TranscriptCursorReader::reopen() const {
  return is_held() ? open_shared_transcript(path_) : lines_.content().source()->duplicate();
}

Result<std::string> TranscriptCursorReader::hash_from_file(uint64_t length) {
  TranscriptContent content(TRY(reopen()));
  counters_.hashed_bytes += prefix_sample_size(length);
  return hash_transcript_prefix(content, length);
}

// Takes the cheapest source that can be relied on: the end hash when everything up to the opening
// length was read, the held bytes when the file is untouched, and otherwise the file itself, which
// may have grown past what is held.
Result<std::string> TranscriptCursorReader::hash_committed_prefix(uint64_t offset, bool untouched) {
  if (offset == at_open_.len) return end_hash_;
  if (!untouched || !is_held()) return hash_from_file(offset);
  TranscriptContent held = lines_.content().duplicate();
  return hash_transcript_prefix(held, offset);
}

// Covers the file as stored at its size now, which `validate_transcript_cursor` can later compare
// without decompressing.
Result<std::optional<std::string>> TranscriptCursorReader::hash_stored_bytes(uint64_t stored_size) {
  if (!at_open_.compressed) return std::nullopt;
  const TranscriptSource source = TRY(reopen());
  counters_.hashed_bytes += prefix_sample_size(stored_size);
  return hash_stored_prefix(source.stored_file(), stored_size);
}

}  // namespace zarvick
