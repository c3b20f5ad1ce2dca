#include "transcript/line_reader.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/number.h"
#include "base/output.h"
#include "base/text.h"

namespace zarvick {
namespace {

/// Large enough to make system calls rare, small enough to stay in the processor's cache while its lines are parsed.
constexpr size_t MAX_READ_AHEAD = 256 << 10;

}  // namespace

void report_skipped_line(std::string_view path, uint64_t offset) {
  print_warning("zarvick: {}: the line at byte {} is longer than {} MiB and was skipped", utf8_lossy(path), offset,
                MAX_TRANSCRIPT_LINE >> 20);
}

Result<TranscriptLine> LineReader::next(uint64_t max_line) {
  std::string_view bytes = buffered_from(offset_);
  for (size_t searched = 0;;) {
    const size_t feed = bytes.substr(0, saturating_add(max_line, 1)).find('\n', searched);
    if (feed != std::string_view::npos) return take(LineOutcome::Line, feed + 1, bytes.substr(0, feed + 1));
    if (bytes.size() > max_line) return skip_oversized_line(max_line);

    searched = bytes.size();
    bytes = TRY(read(offset_, searched + read_ahead_));
    read_ahead_ = std::min(4 * read_ahead_, MAX_READ_AHEAD);
    if (bytes.size() == searched) return take(bytes.empty() ? LineOutcome::End : LineOutcome::Partial, searched, bytes);
  }
}

std::string_view LineReader::buffered_from(uint64_t offset) const {
  return content_.buffered_from(offset).substr(0, saturating_sub(end_, offset));
}

Result<std::string_view> LineReader::read(uint64_t offset, uint64_t size) {
  return content_.read(offset, std::min(size, saturating_sub(end_, offset)));
}

Result<TranscriptLine> LineReader::skip_oversized_line(uint64_t seen) {
  while (true) {
    TRY(check_sweep_cancelled());
    const std::string_view chunk = TRY(read(offset_ + seen, MAX_READ_AHEAD));
    if (chunk.empty()) return take(LineOutcome::OversizedTail, seen);
    const size_t feed = chunk.find('\n');
    if (feed != std::string_view::npos) return take(LineOutcome::SkippedOversized, seen + feed + 1);
    seen += chunk.size();
  }
}

TranscriptLine LineReader::take(LineOutcome outcome, uint64_t length, std::string_view text) {
  const TranscriptLine line{.outcome = outcome, .offset = offset_, .length = length, .text = text};
  if (line.is_terminated()) offset_ += length;
  return line;
}

}  // namespace zarvick
