/*
 * Decides whether a saved cursor still belongs to the file at a path: first by cheap status
 * comparisons, then by hashing the start of its content or of its stored bytes.
 */
#include "transcript/cursor_check.h"

#include "transcript/prefix_hash.h"

namespace zarvick {

bool cursor_fits_stat(const TranscriptFileCursor& cursor, const TranscriptStat& stat) {
  const bool identity_counts = cursor.device && cursor.compressed == stat.compressed;
  // Skipped when the cursor has no device.
  if (identity_counts && (cursor.device != stat.metadata.device || cursor.inode != stat.metadata.inode)) return false;
  // With a cursor at 500, a length of 800 passes and one of 400 does not.
  return stat.len >= cursor.offset && stat.metadata.stamp_mtime_ns() >= cursor.mtime_ns;
}

CursorVerdict validate_transcript_cursor(const TranscriptFileCursor& cursor, std::string_view path) {
  auto source = open_transcript(path);
  if (!source || !cursor_fits_stat(cursor, source->stat_at_open())) return {};

  // The stored bytes of a compressed transcript can be compared without decompressing them.
  if (cursor.stored_hash && cursor.compressed && source->stat_at_open().compressed) {
    const uint64_t size = source->stat_at_open().metadata.size;
    // The stored hash was found present above; otherwise a failed hash would equal a missing one
    // and pass.
    return {ok(hash_stored_prefix(source->stored_file(), size)) == cursor.stored_hash, prefix_sample_size(size)};
  }
  TranscriptContent content(std::move(*source));
  return {ok(hash_transcript_prefix(content, cursor.offset)) == cursor.prefix_hash, prefix_sample_size(cursor.offset)};
}

}  // namespace zarvick
