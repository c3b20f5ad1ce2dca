/*
 * Serves byte ranges of a transcript from memory, or from a buffer that is refilled from the file
 * on demand. Held bytes always start at offset 0 and are never refilled, while a streamed read
 * moves the window first and then fetches only the missing end.
 */
#include "transcript/content.h"

#include <algorithm>
#include <cstring>

namespace zarvick {

TranscriptContent TranscriptContent::duplicate() const {
  return source_ ? TranscriptContent(source_->duplicate()) : TranscriptContent(held_);
}

std::string_view TranscriptContent::buffered_from(uint64_t offset) const {
  const std::string_view bytes = held_ ? *held_ : std::string_view(window_.get(), window_size_);
  // The first test keeps the subtraction from wrapping around. An offset just at the end passes
  // and gives an empty view.
  if (offset < window_offset_ || offset - window_offset_ > bytes.size()) return {};
  return bytes.substr(offset - window_offset_);
}

Result<std::string_view> TranscriptContent::read(uint64_t offset, size_t size) {
  if (source_ && buffered_from(offset).size() < size) {
    slide_window(offset, size);
    // With bytes 100 to 200 in the window, a read of 100 from 150 keeps 50 and fetches 50 from
    // offset 200.
    window_size_ += TRY(source_->read_at(offset + window_size_, window_.get() + window_size_, size - window_size_));
  }
  return buffered_from(offset).substr(0, size);
}

/// Makes the window start at `offset` with room for `size` bytes, keeping those it has from there on.
void TranscriptContent::slide_window(uint64_t offset, size_t size) {
  const std::string_view kept = buffered_from(offset);
  // Keeps the old buffer alive until the move below, since `kept` still points into it.
  std::unique_ptr<char[]> outgrown;
  if (size > window_capacity_) {
    window_capacity_ = std::max(size, 2 * window_capacity_);
    outgrown = std::exchange(window_, std::make_unique_for_overwrite<char[]>(window_capacity_));
  }
  if (!kept.empty() && kept.data() != window_.get()) std::memmove(window_.get(), kept.data(), kept.size());
  window_offset_ = offset;
  window_size_ = kept.size();
}

}  // namespace zarvick
