#include "transcript/file_cursor.h"

#include <algorithm>
#include <cerrno>

#include "base/cancellation.h"
#include "transcript/read.h"
#include "transcript/settled.h"

namespace zarvick {
namespace {

constexpr uint64_t HASH_CHUNK_SIZE = 64 << 10;

/// Absent when the transcript is shorter than `length`.
Result<std::optional<Sha256>> hash_first_bytes(TranscriptContent& content, uint64_t length) {
  Sha256 hash;
  for (uint64_t offset = 0; offset < length;) {
    TRY(check_sweep_cancelled());
    const std::string_view chunk = TRY(content.read(offset, std::min(length - offset, HASH_CHUNK_SIZE)));
    if (chunk.empty()) return std::nullopt;
    hash.update(chunk);
    offset += chunk.size();
  }
  return hash;
}

}  // namespace

bool FileGeneration::identity_changed(const FileStat& status) const {
  return device && (device != status.device || inode != status.inode);
}

json::Value file_cursor_to_json(const FileCursor& cursor) { return json::to_value(cursor); }

std::optional<FileCursor> file_cursor_from_json(const json::Value& stored) {
  return ok(json::read<FileCursor>(stored));
}

bool cursor_equal_ignoring_settled(const json::Value& stored, const FileCursor& cursor) {
  json::Value unsettled = stored;
  if (json::Object* members = unsettled.object()) members->erase("settled");
  return unsettled == file_cursor_to_json(cursor);
}

bool history_file_unchanged(const FileCursor& cursor, std::string_view path) {
  if (!cursor.settled || cursor.settled->size != cursor.offset) return false;
  const auto status = stat_path(path);
  return status && status->is_regular() && !cursor.generation.identity_changed(*status) &&
         status->size == cursor.offset && status->stamp_mtime_ns() == cursor.observed_mtime_ns &&
         is_still_settled({cursor.settled->ctime_ns, cursor.settled->settled_at_ms}, path, *status);
}

Result<Sha256> validate_file_cursor(TranscriptContent& content, uint64_t offset) {
  const auto hash = TRY(hash_first_bytes(content, offset));
  if (!hash) return fail("cursor offset extends past end of file");
  const bool ends_line = offset == 0 || TRY(content.read(offset - 1, 1)) == "\n";
  if (!ends_line) return fail("cursor offset is not a complete-line boundary");
  return *hash;
}

Result<std::optional<TranscriptIdentity>> identify_transcript(std::string_view path, uint64_t prefix_len) {
  const FileStat status = TRY(stat_path(path));
  if (status.is_directory()) return fail(Error::from_errno(EISDIR));
  if (!status.is_regular()) return fail("not a regular file");
  if (status.size < prefix_len) return std::nullopt;

  TranscriptContent content = TRY(open_transcript_content(path, Holding::Stream)).content;
  const auto hash = TRY(hash_first_bytes(content, prefix_len));
  if (!hash) return std::nullopt;
  return TranscriptIdentity{status.device, status.inode, hash->hex_digest(), prefix_len};
}

}  // namespace zarvick
