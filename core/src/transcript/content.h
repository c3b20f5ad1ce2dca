#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transcript/file.h"

namespace zarvick {

/// A whole transcript in memory, never changed.
using SharedBytes = std::shared_ptr<const std::string>;

/// A transcript's bytes, either held in memory or streamed through a window that slides over its file.
/// A view that it answers is good until the next `read`; into held bytes, for as long as they are held.
class TranscriptContent {
 public:
  explicit TranscriptContent(SharedBytes held) : held_(std::move(held)) {}
  explicit TranscriptContent(TranscriptSource source) : source_(std::move(source)) {}

  /// Null for held bytes.
  const TranscriptSource* source() const { return source_ ? &*source_ : nullptr; }
  /// The same transcript with a window of its own.
  TranscriptContent duplicate() const;

  /// What is in memory from `offset` on.
  std::string_view buffered_from(uint64_t offset) const;
  /// `size` bytes from `offset`, or fewer only at the end. Reads only what is not in memory yet.
  Result<std::string_view> read(uint64_t offset, size_t size);

 private:
  void slide_window(uint64_t offset, size_t size);

  SharedBytes held_;
  std::optional<TranscriptSource> source_;
  std::unique_ptr<char[]> window_;
  size_t window_capacity_ = 0;
  size_t window_size_ = 0;
  uint64_t window_offset_ = 0;
};

}  // namespace zarvick
