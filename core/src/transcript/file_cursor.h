#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/hash.h"
#include "json/record.h"
#include "transcript/content.h"

// The cursor that the sync state keeps for an append-only file. Unlike a `TranscriptFileCursor` it hashes every byte
// it has consumed and counts the file's rewrites.

namespace zarvick {

/// One life of a file, from when it was first seen or last rewritten.
struct FileGeneration {
  std::optional<uint64_t> device;
  std::optional<uint64_t> inode;
  uint64_t started_mtime_ns = 0;
  uint64_t started_size = 0;
  uint64_t observed_at_ns = 0;
  uint64_t rewrite_epoch = 0;

  RECORD_FIELDS(device, inode, started_mtime_ns, started_size, observed_at_ns, rewrite_epoch)
  static constexpr json::Form JSON_FORM{.array_form = true, .defaulted = "rewrite_epoch", .omitted = "device, inode"};
  bool operator==(const FileGeneration&) const = default;

  /// Whether the status is known to be another file's.
  bool identity_changed(const FileStat& status) const;
};

/// The file had been read to its end and had settled.
struct FileSettled {
  int64_t ctime_ns = 0;
  uint64_t size = 0;
  int64_t settled_at_ms = 0;

  RECORD_FIELDS(ctime_ns, size, settled_at_ms)
  static constexpr json::Form JSON_FORM{.array_form = true, .defaulted = "settled_at_ms"};
  bool operator==(const FileSettled&) const = default;
};

struct FileCursor {
  uint64_t offset = 0;  ///< 0, or just after a line feed.
  FileGeneration generation;
  uint64_t observed_mtime_ns = 0;
  /// The SHA-256 of the bytes before `offset`.
  std::optional<std::string> prefix_hash;
  std::optional<FileSettled> settled;

  RECORD_FIELDS(offset, generation, observed_mtime_ns, prefix_hash, settled)
  static constexpr json::Form JSON_FORM{.array_form = true, .omitted = "prefix_hash, settled"};
  bool operator==(const FileCursor&) const = default;
};

json::Value file_cursor_to_json(const FileCursor& cursor);
/// Absent for every other value, among them the bare offset of older versions, from which nothing resumes.
std::optional<FileCursor> file_cursor_from_json(const json::Value& stored);

/// Whether the stored value is this cursor, but for a settled note.
bool cursor_equal_ignoring_settled(const json::Value& stored, const FileCursor& cursor);

/// Whether the file's status alone proves that the cursor has read all of it.
bool history_file_unchanged(const FileCursor& cursor, std::string_view path);

/// The running hash of the transcript's first `offset` bytes, which must end a line.
Result<Sha256> validate_file_cursor(TranscriptContent& content, uint64_t offset);

/// Tells a file that was replaced, or rewritten within its first bytes, from one that only grew.
struct TranscriptIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string prefix_hash;
  uint64_t prefix_len = 0;

  bool operator==(const TranscriptIdentity&) const = default;
};

/// Absent when the file is shorter than `prefix_len`.
Result<std::optional<TranscriptIdentity>> identify_transcript(std::string_view path, uint64_t prefix_len);

}  // namespace zarvick
