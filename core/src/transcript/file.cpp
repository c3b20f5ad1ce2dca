/*
 * Finds a transcript under its path or, when that is missing, its `.zst` sibling, and presents
 * length and bytes as if it were not compressed. Both the stat and the open path resolve the name
 * first and take a compressed file's length from its declared frame lengths, which a cache shared
 * by the process remembers. Reads then go straight to the file or through a decoder that only
 * moves forward and is kept for the next read.
 */
#include "transcript/file.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/path.h"
#include "transcript/zstd.h"

namespace zarvick {
namespace {

/// Spares every sync of a process another walk over the frames of the same compressed files.
class DeclaredLengthCache {
 public:
  std::optional<uint64_t> find(const std::string& path, const FileStat& status) {
    const std::lock_guard lock(mutex_);
    const auto entry = entries_.find(path);
    // The whole status must match, so a file that has changed misses and is measured again.
    if (entry == entries_.end() || entry->second.metadata != status) return std::nullopt;
    return entry->second.len;
  }

  void remember(const std::string& path, const TranscriptStat& stat) {
    const std::lock_guard lock(mutex_);
    // A full cache is emptied at once; replacing the entry of a known path adds nothing and so
    // does not trigger it.
    if (entries_.size() >= MAX_ENTRIES && !entries_.contains(path)) entries_.clear();
    entries_.insert_or_assign(path, stat);
  }

 private:
  static constexpr size_t MAX_ENTRIES = 262'144;

  std::mutex mutex_;
  std::unordered_map<std::string, TranscriptStat> entries_;
};

DeclaredLengthCache& declared_lengths() {
  static DeclaredLengthCache cache;
  return cache;
}

// The status comes from the open file, so it and the length describe the same file even if the
// path is replaced meanwhile. The walk runs outside the cache's lock: two threads may both measure
// a file, and the later result stays.
Result<TranscriptStat> stat_compressed_file(const std::string& path, const File& file) {
  const FileStat& status = file.status_at_open();
  if (const auto length = declared_lengths().find(path, status)) return TranscriptStat{status, *length, true};
  const TranscriptStat stat{status, TRY(zstd_declared_length(file, status.size)), true};
  declared_lengths().remember(path, stat);
  return stat;
}

}  // namespace

bool has_zst_extension(std::string_view path) { return file_extension(path) == "zst"; }

std::string zst_sibling_path(std::string_view path) { return std::string(path) + ".zst"; }

namespace {

template <class Stat>
Result<TranscriptStatus> resolve_status(std::string_view path, const Stat& stat) {
  auto status = stat(path);
  if (status) return TranscriptStatus{*status};
  // Only a missing file leads to the sibling: `a.jsonl` tries `a.jsonl.zst`, but `a.jsonl.zst`
  // tries nothing further. If the sibling fails too, the caller gets the error of the path it
  // asked for.
  if (status.error().is(ErrorKind::NotFound) && !has_zst_extension(path)) {
    if (const auto compressed = stat(zst_sibling_path(path))) return TranscriptStatus{*compressed, true};
  }
  return fail(std::move(status.error()));
}

}  // namespace

Result<TranscriptStatus> resolve_transcript_status(std::string_view path) { return resolve_status(path, &stat_path); }

Result<TranscriptStatus> resolve_transcript_status_in(const Descriptor& directory, std::string_view name) {
  return resolve_status(name, [&](std::string_view entry) { return stat_in_directory(directory, entry); });
}

ResolvedTranscript resolved_transcript(std::string_view path, const TranscriptStatus& found) {
  return {found.is_sibling ? zst_sibling_path(path) : std::string(path), found.status};
}

Result<ResolvedTranscript> resolve_transcript_path(std::string_view path) {
  return resolved_transcript(path, TRY(resolve_transcript_status(path)));
}

bool is_regular_transcript(std::string_view path) {
  const auto resolved = resolve_transcript_path(path);
  return resolved && resolved->status.is_regular();
}

Result<TranscriptStat> stat_transcript(std::string_view path) {
  return stat_resolved_transcript(TRY(resolve_transcript_path(path)));
}

Result<TranscriptStat> stat_resolved_transcript(const ResolvedTranscript& resolved) {
  const auto& [path, status] = resolved;
  if (!status.is_regular() || !has_zst_extension(path)) return TranscriptStat{status, status.size};
  // A hit with the status already at hand spares opening the file.
  if (const auto length = declared_lengths().find(path, status)) return TranscriptStat{status, *length, true};
  return stat_compressed_file(path, TRY(File::open(path)));
}

Result<TranscriptSource> open_transcript(std::string_view path) {
  // Only the path is kept from resolving; the status is taken anew from the opened file.
  const std::string resolved = TRY(resolve_transcript_path(path)).path;
  auto file = std::make_shared<const File>(TRY(File::open(resolved)));
  TranscriptStat stat{file->status_at_open(), file->status_at_open().size};
  if (has_zst_extension(resolved)) stat = TRY(stat_compressed_file(resolved, *file));
  return TranscriptSource(std::move(file), stat);
}

TranscriptSource::TranscriptSource(std::shared_ptr<const File> file, TranscriptStat at_open)
    : file_(std::move(file)), at_open_(at_open) {}

TranscriptSource::TranscriptSource(TranscriptSource&&) noexcept = default;
TranscriptSource& TranscriptSource::operator=(TranscriptSource&&) noexcept = default;
TranscriptSource::~TranscriptSource() = default;

Result<TranscriptStat> TranscriptSource::stat() const {
  const FileStat status = TRY(file_->status());
  // A compressed source keeps the length found at open, even if the file has changed since; such a
  // change shows only in the metadata.
  return TranscriptStat{status, at_open_.compressed ? at_open_.len : status.size, at_open_.compressed};
}

Result<size_t> TranscriptSource::read_at(uint64_t offset, char* buffer, size_t size) {
  if (!at_open_.compressed) return file_->read_at(offset, buffer, size);
  if (offset >= at_open_.len) return 0;
  // With the request cut to the declared length, a short read below can only mean missing data,
  // not the normal end.
  size = std::min<uint64_t>(size, at_open_.len - offset);

  // A decoder that has failed is not put back.
  auto decoder = std::move(decoder_);
  // Going back needs a new decoder: from position 100, a read at 300 skips 200 bytes, while one at
  // 50 starts over. This also keeps the subtraction below from wrapping.
  if (!decoder || decoder->position() > offset) decoder = std::make_unique<ZstdFileReader>(*file_);
  TRY(decoder->skip(offset - decoder->position()));
  if (TRY(decoder->read(buffer, size)) < size) return fail("compressed transcript ends before its declared length");
  decoder_ = std::move(decoder);
  return size;
}

Result<std::string> TranscriptSource::read(uint64_t offset, uint64_t limit) {
  if (!at_open_.compressed) return file_->read(offset, limit);
  // In steps, because a frame header can declare any length.
  constexpr uint64_t STEP = 8 << 20;
  // The inner `min` keeps the subtraction from wrapping: with a length of 100, offset 90 and limit
  // 50 give 10 bytes, and offset 120 gives none.
  const uint64_t size = std::min(limit, at_open_.len - std::min(offset, at_open_.len));
  std::string bytes;
  while (bytes.size() < size) {
    const size_t filled = bytes.size();
    bytes.resize(filled + std::min(STEP, size - filled));
    // The count can be ignored, since within the declared length `read_at` fills the whole step or
    // fails.
    TRY(read_at(offset + filled, bytes.data() + filled, bytes.size() - filled));
  }
  return bytes;
}

}  // namespace zarvick
