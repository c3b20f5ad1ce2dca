#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"

// Every reader here decodes all frames of a stream and passes over the skippable ones.

namespace zarvick {

/// The decompressed bytes; absent when they are more than `limit`, which also bounds the memory used.
/// Fails with the decoder's message for a stream that is damaged or ends inside a frame.
Result<std::optional<std::string>> zstd_decompress(std::string_view stream, size_t limit);

/// The decompressed length of a file of `size` bytes, from its frame headers. Only a frame that declares none makes
/// it decode the file.
Result<uint64_t> zstd_declared_length(const File& file, uint64_t size);

class ZstdDecoder;

/// Decodes a file, which must outlive it, from its start.
class ZstdFileReader {
 public:
  explicit ZstdFileReader(const File& file);
  ~ZstdFileReader();

  /// The decompressed bytes read or skipped so far.
  uint64_t position() const { return position_; }
  /// Fills `buffer`, or less of it only at the end; answers the number of bytes.
  Result<size_t> read(char* buffer, size_t size);
  /// Discards `count` bytes, or fewer only at the end.
  Result<void> skip(uint64_t count);

 private:
  Result<void> refill();

  const File& file_;
  std::unique_ptr<ZstdDecoder> decoder_;
  std::string input_;
  std::string_view undecoded_;
  uint64_t file_offset_ = 0;
  uint64_t position_ = 0;
};

}  // namespace zarvick
