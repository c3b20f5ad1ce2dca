#include "transcript/prefix_hash.h"

#include <algorithm>

#include "base/hash.h"

namespace zarvick {
namespace {

constexpr std::string_view DOMAIN_TEXT = "tovanihistory/transcript-prefix/v2";
constexpr uint64_t WINDOW_SIZE = 64 << 10;

/// `read(offset, size)` answers those bytes, or fewer at the end.
Result<std::string> hash_prefix(uint64_t length, auto read) {
  std::string preamble(DOMAIN_TEXT);
  preamble += '\0';
  for (int shift = 0; shift < 64; shift += 8) preamble += static_cast<char>(length >> shift);
  Sha256 hash;
  hash.update(preamble);

  const uint64_t head = std::min(length, WINDOW_SIZE);
  const uint64_t tail = prefix_sample_size(length) - head;
  for (const auto& [offset, size] : {std::pair<uint64_t, uint64_t>(0, head), {length - tail, tail}}) {
    const auto window = TRY(read(offset, size));
    if (window.size() < size) return fail("transcript cursor window extends past end of file");
    hash.update(window);
  }
  return hash.hex_digest();
}

}  // namespace

uint64_t prefix_sample_size(uint64_t length) { return std::min(length, 2 * WINDOW_SIZE); }

Result<std::string> hash_transcript_prefix(TranscriptContent& content, uint64_t length) {
  return hash_prefix(length, [&](uint64_t offset, uint64_t size) { return content.read(offset, size); });
}

Result<std::string> hash_stored_prefix(const File& file, uint64_t length) {
  return hash_prefix(length, [&](uint64_t offset, uint64_t size) { return file.read(offset, size); });
}

}  // namespace zarvick
