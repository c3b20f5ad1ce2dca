#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transcript/cursor_state.h"
#include "transcript/line_reader.h"

namespace zarvick {

/// How a read begins, given the stored cursor and the file as it is.
struct CursorEvaluation {
  uint64_t start_offset = 0;
  int64_t unchanged_since_ms = 0;
  /// The cursor holds and the transcript has been seen unchanged for two minutes.
  bool settled_at_open = false;
  /// A cursor that had consumed something does not hold, so the read starts over.
  bool cursor_discarded = false;
};

struct ReadCounters {
  uint64_t lines_read = 0;
  uint64_t invalid_lines = 0;  ///< Those that are not UTF-8.
  uint64_t hashed_bytes = 0;   ///< Read from the file for prefix hashes.
};

/// One incremental read of a transcript, on one thread:
///
///     auto reader = TRY(open_transcript_for_read(path, state.file));
///     for (auto line = TRY(reader.next_line()); line.is_terminated(); line = TRY(reader.next_line())) use(line.text);
///     if (auto cursor = TRY(reader.cursor_after_read(reader.offset()))) state.file = std::move(cursor);
class TranscriptCursorReader {
 public:
  const std::string& path() const { return path_; }
  const TranscriptStat& stat_at_open() const { return at_open_; }
  uint64_t start_offset() const { return evaluation_.start_offset; }
  bool settled_at_open() const { return evaluation_.settled_at_open; }
  bool cursor_discarded() const { return evaluation_.cursor_discarded; }
  const ReadCounters& counters() const { return counters_; }
  /// Just after the last terminated line.
  uint64_t offset() const { return lines_.offset(); }

  /// Consults the cancel hook first. A line that is not UTF-8 comes with an empty text.
  Result<TranscriptLine> next_line();
  /// The raw lines of the bytes [start, end), to read again without disturbing this reader or its last line.
  LineReader range(uint64_t start, uint64_t end) const;

  /// The cursor that resumes at `offset`; absent when the transcript was replaced, cut or rewritten during the read.
  Result<std::optional<TranscriptFileCursor>> cursor_after_read(uint64_t offset);

 private:
  friend Result<TranscriptCursorReader> open_transcript_for_read(std::string_view,
                                                                 const std::optional<TranscriptFileCursor>&,
                                                                 std::optional<uint64_t>);
  TranscriptCursorReader(std::string_view path, LineReader lines) : path_(path), lines_(std::move(lines)) {}

  bool is_held() const { return lines_.content().source() == nullptr; }
  Result<TranscriptSource> reopen() const;
  Result<std::string> hash_from_file(uint64_t length);
  Result<std::string> hash_committed_prefix(uint64_t offset, bool untouched);
  Result<std::optional<std::string>> hash_stored_bytes(uint64_t stored_size);

  std::string path_;
  LineReader lines_;
  TranscriptStat at_open_;
  std::string end_hash_;
  CursorEvaluation evaluation_;
  ReadCounters counters_;
};

/// Opens the transcript where `cursor` stopped, but not beyond `resume_limit`; at 0 when the cursor does not hold.
/// A small transcript that is read from its start is held in the cold-read scope; others are streamed.
Result<TranscriptCursorReader> open_transcript_for_read(std::string_view path,
                                                        const std::optional<TranscriptFileCursor>& cursor,
                                                        std::optional<uint64_t> resume_limit = std::nullopt);

}  // namespace zarvick
