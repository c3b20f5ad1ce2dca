#pragma once

#include <string_view>

#include "transcript/content.h"

namespace zarvick {

/// The bytes before its line feed that a line may have, so that one runaway record cannot exhaust memory.
inline constexpr uint64_t MAX_TRANSCRIPT_LINE = 16 << 20;

enum class LineOutcome {
  End,               ///< Nothing is left.
  Line,              ///< A line with its line feed.
  Partial,           ///< The input ends inside this line; the reader stays before it.
  SkippedOversized,  ///< A line over the limit was passed over.
  OversizedTail,     ///< The input ends inside a line over the limit; the reader stays before it.
};

struct TranscriptLine {
  LineOutcome outcome = LineOutcome::End;
  uint64_t offset = 0;  ///< Where the line starts.
  uint64_t length = 0;  ///< The bytes it takes up, its line feed included.
  /// Untrimmed, and good until the reader's next line. Empty for an oversized line.
  std::string_view text;

  /// Whether a line feed ended it. After any other line there is nothing more to read.
  bool is_terminated() const { return outcome == LineOutcome::Line || outcome == LineOutcome::SkippedOversized; }
  bool is_oversized() const {
    return outcome == LineOutcome::SkippedOversized || outcome == LineOutcome::OversizedTail;
  }
};

/// Names on standard error the line at `offset` of the file, which a read passed over for being over the limit.
void report_skipped_line(std::string_view path, uint64_t offset);

/// Cuts the bytes [start, end) of a transcript into lines, without copying or checking them.
class LineReader {
 public:
  explicit LineReader(TranscriptContent content, uint64_t start = 0, uint64_t end = UINT64_MAX)
      : content_(std::move(content)), offset_(start), end_(end) {}

  /// Consults the cancel hook only while it passes over a line longer than `max_line`.
  Result<TranscriptLine> next(uint64_t max_line = MAX_TRANSCRIPT_LINE);

  /// Just after the last terminated line.
  uint64_t offset() const { return offset_; }
  const TranscriptContent& content() const { return content_; }

 private:
  std::string_view buffered_from(uint64_t offset) const;
  Result<std::string_view> read(uint64_t offset, uint64_t size);
  Result<TranscriptLine> skip_oversized_line(uint64_t seen);
  TranscriptLine take(LineOutcome outcome, uint64_t length, std::string_view text = {});

  TranscriptContent content_;
  uint64_t offset_;
  uint64_t end_;
  size_t read_ahead_ = 16 << 10;  // Grows, so that a look at the first line stays cheap.
};

}  // namespace zarvick
