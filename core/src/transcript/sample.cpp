/*
 * Cuts a transcript down to the complete lines in a window at each end and lists those that are
 * not blank. Each window is cut by size first and then trimmed to whole lines. The resulting views
 * point into strings that the sample owns, either the whole transcript or separate copies of the
 * two windows.
 */
#include "transcript/sample.h"

#include <algorithm>

#include "base/text.h"

namespace zarvick {
namespace {

/// A tail window begins anywhere in a line.
std::string_view complete_lines_of_tail(std::string_view window) { return complete_lines(after_first_line(window)); }

std::string_view head_window(std::string_view transcript) { return transcript.substr(0, SAMPLE_HEAD_BYTES); }

std::string_view tail_window(std::string_view transcript) {
  if (transcript.size() <= SAMPLE_HEAD_BYTES) return {};
  return transcript.substr(transcript.size() - SAMPLE_TAIL_BYTES);
}

std::vector<std::string_view> non_blank_lines(std::string_view rest, size_t limit) {
  std::vector<std::string_view> lines;
  while (!rest.empty() && lines.size() < limit) {
    // Relies on the text ending in a line feed. Without one, npos + 1 wraps to 0, nothing is
    // removed and the loop does not advance.
    const size_t length = rest.find('\n') + 1;
    if (const auto line = trim_ascii(rest.substr(0, length)); !line.empty()) lines.push_back(line);
    rest.remove_prefix(length);
  }
  return lines;
}

}  // namespace

// The owners are declared before the views and so are initialised first. The views are made from
// them, so that order must stay.
TranscriptSample::TranscriptSample(SharedBytes transcript)
    : head_owner_(std::move(transcript)),
      head_(complete_lines(head_window(*head_owner_))),
      tail_(complete_lines_of_tail(tail_window(*head_owner_))) {}

TranscriptSample::TranscriptSample(std::string head_window, std::string tail_window)
    : head_owner_(std::make_shared<const std::string>(std::move(head_window))),
      tail_owner_(std::make_shared<const std::string>(std::move(tail_window))),
      head_(complete_lines(*head_owner_)),
      tail_(complete_lines_of_tail(*tail_owner_)) {}

std::vector<std::string_view> TranscriptSample::head_lines(size_t limit) const { return non_blank_lines(head_, limit); }

std::vector<std::string_view> TranscriptSample::last_lines() const {
  auto lines = non_blank_lines(tail_.empty() ? head_ : tail_, SIZE_MAX);
  std::reverse(lines.begin(), lines.end());
  return lines;
}

TranscriptSample sample_transcript_bytes(const SharedBytes& transcript) {
  return {std::string(head_window(*transcript)), std::string(tail_window(*transcript))};
}

}  // namespace zarvick
