#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "transcript/sample.h"

// One-shot reads of a transcript, plain or compressed, through the thread's cold-read scope.

namespace zarvick {

struct ProviderCounters;

/// The longest transcript that is held in memory whole.
inline constexpr uint64_t MAX_RETAINED_TRANSCRIPT = 8 << 20;
/// The most that a read of a transcript's first records takes in.
inline constexpr uint64_t MAX_HEAD_READ = 1 << 20;

/// A transcript's content and its status when it was opened.
struct OpenedTranscript {
  TranscriptContent content;
  TranscriptStat stat;
};

/// What to do with a transcript that the scope does not hold yet.
enum class Holding { Stream, RetainIfSmall };

/// The held bytes when there are any. Otherwise the transcript is streamed, or read whole if `holding` allows.
Result<OpenedTranscript> open_transcript_content(std::string_view path, Holding holding);

/// The whole of a regular file of at most `MAX_RETAINED_TRANSCRIPT` bytes, which the scope then holds too.
Result<SharedBytes> retain_transcript(std::string_view path);
/// The longest file that is read whole into memory, for a format that must be parsed whole.
inline constexpr uint64_t MAX_WHOLE_TRANSCRIPT = 256 << 20;

/// The whole transcript, which may hold at most `MAX_WHOLE_TRANSCRIPT` bytes and no line longer than
/// `MAX_TRANSCRIPT_LINE`. A breach of either fails, naming the file, after reading at most that bound of it.
Result<std::string> read_bounded_transcript(std::string_view path);
/// The same, and it must be UTF-8.
Result<std::string> read_transcript_text(std::string_view path);

/// The transcript's head and tail. Counts the file and the bytes that it reads.
Result<TranscriptSample> open_transcript_reader(ProviderCounters& counters, std::string_view path);

struct FirstLine {
  std::string line;  ///< With its line feed, if it has one; empty for an oversized line.
  uint64_t consumed = 0;
};

/// Absent for an empty transcript.
Result<std::optional<FirstLine>> read_transcript_first_line(std::string_view path);

struct HeadRecords {
  std::vector<json::Value> records;
  uint64_t consumed = 0;
};

/// The first records within `MAX_HEAD_READ` bytes. A line that is no JSON is passed over, or else ends the list.
Result<HeadRecords> read_transcript_head_line(std::string_view path, size_t max_records, bool skip_invalid);

/// Whether the transcript can be opened and its first byte, if it has one, read.
bool probe_transcript_readable(std::string_view path);

/// What a line that is not UTF-8 does to a read.
enum class InvalidUtf8 { Fails, IsReplaced };

/// The lines of a plain file that hold a JSON value.
Result<uint64_t> count_jsonl_records(std::string_view path, InvalidUtf8 invalid = InvalidUtf8::Fails);

}  // namespace zarvick
