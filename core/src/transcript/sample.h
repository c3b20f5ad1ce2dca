#pragma once

#include <string_view>
#include <vector>

#include "transcript/content.h"

namespace zarvick {

inline constexpr size_t SAMPLE_HEAD_BYTES = 256 << 10;
inline constexpr size_t SAMPLE_TAIL_BYTES = 64 << 10;
/// The non-blank lines of a head that a shallow read looks at.
inline constexpr size_t SAMPLE_HEAD_LINES = 400;

/// The complete lines at the two ends of a transcript. A transcript of at most `SAMPLE_HEAD_BYTES` is all head.
/// Copies share the bytes, and views are good while one of them lives.
class TranscriptSample {
 public:
  /// Of a whole transcript, which it keeps in memory.
  explicit TranscriptSample(SharedBytes transcript);
  /// Of the first and the last bytes of a long transcript.
  TranscriptSample(std::string head_window, std::string tail_window);

  std::string_view head() const { return head_; }
  std::string_view tail() const { return tail_; }

  // The lines that are not blank, trimmed of ASCII white space.

  std::vector<std::string_view> head_lines(size_t limit = SAMPLE_HEAD_LINES) const;
  /// From the last line backwards: through the tail, or through the head when the tail is empty.
  std::vector<std::string_view> last_lines() const;

 private:
  SharedBytes head_owner_;
  SharedBytes tail_owner_;
  std::string_view head_;
  std::string_view tail_;
};

/// A sample that copies what it needs of a long transcript, so that the rest can be released.
TranscriptSample sample_transcript_bytes(const SharedBytes& transcript);

}  // namespace zarvick
