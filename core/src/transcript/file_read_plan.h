#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "transcript/file_cursor.h"
#include "transcript/line_reader.h"

namespace zarvick {

/// One read of an append-only file from its `FileCursor`, on one thread:
///
///     auto plan = TRY(advance_file_cursor(path, stored));
///     while (const auto line = TRY(plan.read_complete_line())) use(*line);
///     stored = file_cursor_to_json(TRY(plan.probe_file_cursor(plan.offset(), true)));
class FileReadPlan {
 public:
  /// Where this read starts: the stored cursor without its settled note, or the start of a new generation.
  const FileCursor& start_cursor() const { return start_; }
  uint64_t start_offset() const { return start_.offset; }
  /// Just after the last line read.
  uint64_t offset() const { return lines_.offset(); }
  const TranscriptStat& stat_at_open() const { return at_open_; }

  /// The next line with its line feed, good until the one after; invalid UTF-8 reads as U+FFFD. A last line without
  /// a line feed is left for a later read. A line longer than `MAX_TRANSCRIPT_LINE` is named on standard error and
  /// reads as empty. Consults the cancel hook first.
  Result<TextView> read_complete_line();

  /// The cursor at `offset`, or at the start of a new generation once the file has changed under the reader.
  /// Without `force_check`, a file whose status is as it was is not hashed again. Reading may go on afterwards.
  Result<FileCursor> probe_file_cursor(uint64_t offset, bool force_check);

  /// The cursor with a settled note, when the file had settled and has been read to its end.
  std::optional<FileCursor> walker_file_stamp() const;

 private:
  friend Result<FileReadPlan> advance_file_cursor(std::string_view, const json::Value&);
  FileReadPlan(std::string_view path, LineReader lines) : path_(path), lines_(std::move(lines)) {}

  Result<bool> start_still_holds(const TranscriptStat& now, bool force_check) const;
  Result<void> consume_skipped(const TranscriptLine& line);

  std::string path_;
  LineReader lines_;
  TranscriptStat at_open_;
  bool settled_at_open_ = false;
  FileCursor start_;
  Sha256 consumed_;
  std::string repaired_line_;
  std::optional<FileCursor> restart_;
};

/// Opens the file where the stored cursor stopped, if that still holds, and otherwise at 0. `stored` may be absent.
Result<FileReadPlan> advance_file_cursor(std::string_view path, const json::Value& stored);

}  // namespace zarvick
