/*
 * Decompresses zstd data from memory or from a file, and measures how long a file's content would
 * be. Both ways of decoding go through one decoder, which eats from the front of a view and
 * remembers whether a frame is still open; a caller goes on until its input is used up and no
 * frame is open. Measuring hops from frame to frame by their headers and decodes nothing, unless a
 * frame leaves its length out, when the whole file is read through the decoder instead.
 */
#include "transcript/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <new>

#include "base/number.h"

namespace zarvick {

// Stands outside the unnamed namespace because the header declares it for the reader's pointer.
class ZstdDecoder {
 public:
  ZstdDecoder() {
    if (!context_) throw std::bad_alloc();
  }

  /// Decodes from the front of `input`, which is empty only at the end of the stream. Answers the bytes written.
  Result<size_t> decode(std::string_view& input, char* output, size_t size) {
    ZSTD_inBuffer from{input.data(), input.size(), 0};
    ZSTD_outBuffer to{output, size, 0};
    const size_t expected = ZSTD_decompressStream(context_.get(), &to, &from);
    if (ZSTD_isError(expected)) return fail("{}", ZSTD_getErrorName(expected));
    // Zero means that a frame is decoded and flushed in full; any other value means that more
    // input or more room for output is needed.
    inside_frame_ = expected != 0;
    // Tested before the consumed bytes are dropped, so `input` is still what the caller gave. A
    // call that eats the last bytes of a chunk without output is thus no failure; one that had
    // nothing to eat and nothing left to flush is.
    if (inside_frame_ && input.empty() && to.pos == 0) return fail("incomplete frame");
    input.remove_prefix(from.pos);
    return to.pos;
  }

  bool inside_frame() const { return inside_frame_; }

 private:
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context_{ZSTD_createDCtx(), ZSTD_freeDCtx};
  bool inside_frame_ = false;
};

namespace {

constexpr size_t CHUNK_SIZE = 128 << 10;

// The frame format of RFC 8878.
constexpr size_t MAGIC_SIZE = 4;
constexpr size_t MAX_FRAME_HEADER_SIZE = 18;
constexpr size_t BLOCK_HEADER_SIZE = 3;
constexpr size_t CHECKSUM_SIZE = 4;
constexpr uint8_t CHECKSUM_FLAG = 0x04;
constexpr uint8_t SINGLE_SEGMENT_FLAG = 0x20;
constexpr uint32_t RLE_BLOCK = 1;
constexpr uint32_t RESERVED_BLOCK = 3;

// `end` is the offset just past the frame, not yet checked against the file's size. `content_size`
// is absent when the header declares none.
struct Frame {
  std::optional<uint64_t> content_size;
  uint64_t end = 0;
};

// Takes at most 4 bytes and folds them from the last to the first: 01 02 00 gives 0x0201.
Result<uint32_t> read_little_endian(const File& file, uint64_t offset, size_t size) {
  char bytes[4];
  if (TRY(file.read_at(offset, bytes, size)) < size) return fail("failed to fill whole buffer");
  uint32_t value = 0;
  while (size > 0) value = value << 8 | static_cast<uint8_t>(bytes[--size]);
  return value;
}

// The descriptor byte tells which optional fields follow it. For 0xA0, a single segment with size
// code 2, that is 4 + 1 + 0 + 0 + 4 = 9 bytes.
size_t frame_header_size(uint8_t descriptor) {
  const bool single_segment = descriptor & SINGLE_SEGMENT_FLAG;
  const size_t window_size = single_segment ? 0 : 1;
  const size_t dictionary_id_sizes[] = {0, 1, 2, 4};
  const size_t content_size_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
  return MAGIC_SIZE + 1 + window_size + dictionary_id_sizes[descriptor & 3] + content_size_sizes[descriptor >> 6];
}

Result<uint64_t> end_of_blocks(const File& file, uint64_t offset) {
  for (bool last = false; !last;) {
    const uint32_t header = TRY(read_little_endian(file, offset, BLOCK_HEADER_SIZE));
    const uint32_t type = header >> 1 & 3;
    if (type == RESERVED_BLOCK) return fail("reserved block type");
    // An RLE block stores one byte, whatever its size field says. Header 0x000043 is a last RLE
    // block of 8 bytes and moves the offset by 4; 0x000045, a compressed one, moves it by 11.
    offset += BLOCK_HEADER_SIZE + (type == RLE_BLOCK ? 1 : header >> 3);
    last = header & 1;
  }
  return offset;
}

Result<Frame> measure_data_frame(const File& file, uint64_t offset) {
  const std::string header = TRY(file.read(offset, MAX_FRAME_HEADER_SIZE));
  // The descriptor follows the magic, so at least 5 bytes are needed; fewer than 18 are normal
  // near the end of the file.
  if (header.size() <= MAGIC_SIZE) return fail("truncated frame");
  const uint64_t content_size = ZSTD_getFrameContentSize(header.data(), header.size());
  if (content_size == ZSTD_CONTENTSIZE_ERROR) return fail("unreadable frame header");

  const auto descriptor = static_cast<uint8_t>(header[MAGIC_SIZE]);
  Frame frame{.end = TRY(end_of_blocks(file, offset + frame_header_size(descriptor)))};
  if (descriptor & CHECKSUM_FLAG) frame.end += CHECKSUM_SIZE;
  if (content_size != ZSTD_CONTENTSIZE_UNKNOWN) frame.content_size = content_size;
  return frame;
}

Result<Frame> measure_frame(const File& file, uint64_t offset) {
  const uint32_t magic = TRY(read_little_endian(file, offset, MAGIC_SIZE));
  if (magic == ZSTD_MAGICNUMBER) return measure_data_frame(file, offset);
  if ((magic & ZSTD_MAGIC_SKIPPABLE_MASK) != ZSTD_MAGIC_SKIPPABLE_START) return fail("not a zstd frame");
  const uint32_t size = TRY(read_little_endian(file, offset + MAGIC_SIZE, sizeof size));
  return Frame{.content_size = 0, .end = offset + MAGIC_SIZE + sizeof size + size};
}

Result<uint64_t> decoded_length(const File& file) {
  ZstdFileReader reader(file);
  TRY(reader.skip(UINT64_MAX));
  return reader.position();
}

}  // namespace

Result<std::optional<std::string>> zstd_decompress(std::string_view stream, size_t limit) {
  ZstdDecoder decoder;
  std::string output;
  // One byte above the limit reveals an overrun, and leaves the decoder room when the output is
  // exactly at the limit.
  const size_t capacity = saturating_add(limit, 1);
  while (!stream.empty() || decoder.inside_frame()) {
    const size_t filled = output.size();
    output.resize(std::min(filled + CHUNK_SIZE, capacity));
    output.resize(filled + TRY(decoder.decode(stream, output.data() + filled, output.size() - filled)));
    if (output.size() > limit) return std::nullopt;
  }
  return output;
}

Result<uint64_t> zstd_declared_length(const File& file, uint64_t size) {
  uint64_t total = 0;
  uint64_t offset = 0;
  while (offset < size) {
    const Frame frame = TRY(measure_frame(file, offset));
    // Starts over from the first frame, so the total so far is dropped.
    if (!frame.content_size) return decoded_length(file);
    total = saturating_add(total, *frame.content_size);
    offset = frame.end;
  }
  // Payloads are jumped over unread, so a cut in the last one shows only as an end beyond the
  // file.
  if (offset > size) return fail("truncated frame");
  return total;
}

ZstdFileReader::ZstdFileReader(const File& file) : file_(file), decoder_(std::make_unique<ZstdDecoder>()) {}

// Defined here, where the decoder's type is complete, as its deletion requires.
ZstdFileReader::~ZstdFileReader() = default;

Result<size_t> ZstdFileReader::read(char* buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    if (undecoded_.empty()) TRY(refill());
    // With a frame still open at the end of the file, decoding goes on with empty input, which
    // flushes held output or fails as incomplete.
    if (undecoded_.empty() && !decoder_->inside_frame()) break;
    filled += TRY(decoder_->decode(undecoded_, buffer + filled, size - filled));
  }
  position_ += filled;
  return filled;
}

Result<void> ZstdFileReader::skip(uint64_t count) {
  std::string discarded(std::min<uint64_t>(count, CHUNK_SIZE), '\0');
  while (count > 0) {
    const size_t skipped = TRY(read(discarded.data(), std::min<uint64_t>(count, discarded.size())));
    if (skipped == 0) break;
    count -= skipped;
  }
  return {};
}

// Called only once `undecoded_` is empty, since it views `input_`, which is replaced here. At the
// end of the file both stay empty.
Result<void> ZstdFileReader::refill() {
  input_ = TRY(file_.read(file_offset_, CHUNK_SIZE));
  undecoded_ = input_;
  file_offset_ += input_.size();
  return {};
}

}  // namespace zarvick
