#pragma once

#include <cstdint>

namespace zarvick {

/// A position in the change feed. A real store's epoch is odd, which leaves epoch 0 to the two symbolic positions.
struct Watermark {
  uint64_t revision = 0;
  uint64_t epoch = 0;

  /// The beginning of the feed.
  static const Watermark START;
  /// Wherever the query's consumer last committed.
  static const Watermark CONSUMER;

  bool operator==(const Watermark&) const = default;
};

inline constexpr Watermark Watermark::START{0, 0};
inline constexpr Watermark Watermark::CONSUMER{UINT64_MAX, 0};

}  // namespace zarvick
