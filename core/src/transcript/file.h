#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/file.h"

// A transcript lies on disk as "x.jsonl" or, compressed, as "x.jsonl.zst"; callers name the plain form and get
// whichever exists. Every offset and length is logical: it counts decompressed bytes. Identity and times stay those
// of the stored file.

namespace zarvick {

class ZstdFileReader;

bool has_zst_extension(std::string_view path);
/// The path with ".zst" appended.
std::string zst_sibling_path(std::string_view path);

struct ResolvedTranscript {
  std::string path;
  FileStat status;
};

/// The path itself, or its compressed form when only that exists. Fails with the error of the path itself.
Result<ResolvedTranscript> resolve_transcript_path(std::string_view path);

/// The status that `resolve_transcript_path` finds, and whether it is the compressed form's, without copying the path.
struct TranscriptStatus {
  FileStat status;
  bool is_sibling = false;
};
Result<TranscriptStatus> resolve_transcript_status(std::string_view path);
/// The same for an entry of an open directory, named by its name alone.
Result<TranscriptStatus> resolve_transcript_status_in(const Descriptor& directory, std::string_view name);
/// The path that such a status belongs to, with the status.
ResolvedTranscript resolved_transcript(std::string_view path, const TranscriptStatus& found);
/// Whether that is a regular file; false on any error.
bool is_regular_transcript(std::string_view path);

struct TranscriptStat {
  FileStat metadata;
  uint64_t len = 0;  ///< The logical length.
  bool compressed = false;

  /// Equal for a transcript that has not been touched in between.
  bool operator==(const TranscriptStat&) const = default;
};

Result<TranscriptStat> stat_transcript(std::string_view path);
/// The same for a path that is resolved already. A compressed file whose length is not known yet is opened, and then
/// its status is the open file's.
Result<TranscriptStat> stat_resolved_transcript(const ResolvedTranscript& resolved);

/// An open transcript, used by one thread at a time.
class TranscriptSource {
 public:
  TranscriptSource(std::shared_ptr<const File> file, TranscriptStat at_open);
  TranscriptSource(TranscriptSource&&) noexcept;
  TranscriptSource& operator=(TranscriptSource&&) noexcept;
  ~TranscriptSource();

  const TranscriptStat& stat_at_open() const { return at_open_; }
  /// The open file as it is now, whatever has happened to its path.
  Result<TranscriptStat> stat() const;
  /// The stored bytes, compressed or not.
  const File& stored_file() const { return *file_; }
  /// Another reader of the same open file.
  TranscriptSource duplicate() const { return {file_, at_open_}; }

  /// Fills `buffer`, or less of it only at the end; answers the number of bytes. Going backwards in a compressed
  /// transcript decodes it again from its start.
  Result<size_t> read_at(uint64_t offset, char* buffer, size_t size);
  /// From `offset` to the end, but at most `limit` bytes.
  Result<std::string> read(uint64_t offset = 0, uint64_t limit = UINT64_MAX);

 private:
  std::shared_ptr<const File> file_;
  TranscriptStat at_open_;
  std::unique_ptr<ZstdFileReader> decoder_;
};

/// Never blocks: what is not a regular file is an error.
Result<TranscriptSource> open_transcript(std::string_view path);

}  // namespace zarvick
