/*
 * Reads transcripts for callers that want all of one, its two ends, its first records or a count
 * of them. Apart from the probe and the count, a read first asks the cold-read scope for bytes
 * held under the file's present status and opens the file only when there are none. Bytes read
 * whole go to the scope only if the file did not change during the read. The reads by line share
 * one ending: a line that is not terminated is the last.
 */
#include "transcript/read.h"

#include "base/cancellation.h"
#include "base/text.h"
#include "json/parse.h"
#include "source/connector.h"
#include "transcript/cold_read.h"
#include "transcript/line_reader.h"

namespace zarvick {
namespace {

bool is_retainable(const TranscriptStat& stat) {
  return stat.metadata.is_regular() && stat.len <= MAX_RETAINED_TRANSCRIPT;
}

struct WholeRead {
  SharedBytes bytes;
  bool untouched = false;  ///< Whether the file stood still meanwhile. Only then does the scope hold the bytes.
};

Result<WholeRead> read_and_retain(std::string_view path, TranscriptSource& source) {
  const TranscriptStat& stat = source.stat_at_open();
  auto bytes = std::make_shared<const std::string>(TRY(source.read()));
  // The size is compared first, so a read that came out short or long skips the second stat. That
  // stat goes by the path, so it also notices another file put in its place during the read.
  const bool untouched = bytes->size() == stat.len && TRY(stat_transcript(path)) == stat;
  if (untouched) retain_transcript_bytes(path, bytes, stat);
  return WholeRead{std::move(bytes), untouched};
}

/// A sweep that looks at the start of a transcript is about to read the rest.
Result<LineReader> open_head(std::string_view path, uint64_t limit) {
  const Holding holding = cold_read_sweep_is_active() ? Holding::RetainIfSmall : Holding::Stream;
  return LineReader(TRY(open_transcript_content(path, holding)).content, 0, limit);
}

Result<TranscriptSample> read_sample(ProviderCounters& counters, TranscriptSource& source) {
  const uint64_t size = source.stat_at_open().len;
  std::string head = TRY(source.read(0, SAMPLE_HEAD_BYTES));
  counters.bytes_read += head.size();
  std::string tail;
  // The subtraction cannot wrap, because the size exceeds the head's 256 KiB and the tail takes
  // only 64 KiB. The windows may overlap: at 300 KiB the tail begins at 236 KiB, 20 KiB before the
  // head ends. Beyond 320 KiB a gap lies between them.
  if (size > SAMPLE_HEAD_BYTES) tail = TRY(source.read(size - SAMPLE_TAIL_BYTES, SAMPLE_TAIL_BYTES));
  counters.bytes_read += tail.size();
  return TranscriptSample(std::move(head), std::move(tail));
}

Failure invalid_utf8() { return fail("stream did not contain valid UTF-8"); }

Failure too_long(std::string_view what, std::string_view path, uint64_t limit) {
  return fail("{} {} is longer than {} MiB", what, utf8_lossy(path), limit >> 20);
}

/// Stops at the bound, so that a line without end costs no more than the bound to refuse.
Result<std::string> read_bounded_lines(std::string_view path, TranscriptContent content) {
  // The limit is one byte above the bound so that a longer transcript can push the text over it
  // and be refused. With the bound itself as limit, such a transcript would look like one that
  // ends there.
  LineReader lines(std::move(content), 0, MAX_WHOLE_TRANSCRIPT + 1);
  std::string text;
  for (;;) {
    TRY(check_sweep_cancelled());
    const TranscriptLine line = TRY(lines.next());
    if (line.is_oversized())
      return too_long(fmt::format("the line at byte {} of", line.offset), path, MAX_TRANSCRIPT_LINE);
    text += line.text;
    if (text.size() > MAX_WHOLE_TRANSCRIPT) return too_long("transcript", path, MAX_WHOLE_TRANSCRIPT);
    if (!line.is_terminated()) return text;
  }
}

}  // namespace

Result<OpenedTranscript> open_transcript_content(std::string_view path, Holding holding) {
  const TranscriptStat stat = TRY(stat_transcript(path));
  if (auto held = held_transcript_bytes(path, stat)) return OpenedTranscript{TranscriptContent(std::move(held)), stat};

  TranscriptSource source = TRY(open_shared_transcript(path));
  if (holding == Holding::RetainIfSmall && is_retainable(source.stat_at_open())) {
    auto [bytes, untouched] = TRY(read_and_retain(path, source));
    if (untouched) return OpenedTranscript{TranscriptContent(std::move(bytes)), source.stat_at_open()};
  }
  // Also reached when the file changed during a whole read. Those bytes are dropped and the source
  // is streamed instead, with a status taken afresh, since the one from the opening may no longer
  // hold.
  const TranscriptStat streamed = TRY(source.stat());
  return OpenedTranscript{TranscriptContent(std::move(source)), streamed};
}

Result<SharedBytes> retain_transcript(std::string_view path) {
  const TranscriptStat stat = TRY(stat_transcript(path));
  if (auto held = held_transcript_bytes(path, stat)) return held;
  if (!is_retainable(stat)) return fail("transcript is not a retainable file");
  TranscriptSource source = TRY(open_shared_transcript(path));
  // The bytes are returned even if the file changed during the read, but then the scope does not
  // hold them. A caller that needs a file that stood still must compare with the held bytes, as
  // hold_ahead does.
  return TRY(read_and_retain(path, source)).bytes;
}

Result<std::string> read_bounded_transcript(std::string_view path) {
  OpenedTranscript opened = TRY(open_transcript_content(path, Holding::RetainIfSmall));
  // Refuses by the recorded length before any line is read. The line loop counts again, because
  // the file can still grow after this status was taken.
  if (opened.stat.len > MAX_WHOLE_TRANSCRIPT) return too_long("transcript", path, MAX_WHOLE_TRANSCRIPT);
  return read_bounded_lines(path, std::move(opened.content));
}

Result<std::string> read_transcript_text(std::string_view path) {
  std::string text = TRY(read_bounded_transcript(path));
  if (!is_valid_utf8(text)) return invalid_utf8();
  return text;
}

Result<TranscriptSample> open_transcript_reader(ProviderCounters& counters, std::string_view path) {
  // A failed stat is not reported here; the opening below is tried regardless, and its error names
  // the path. A sample served from the scope leaves both counters as they were, since no file is
  // opened for it.
  if (const auto stat = stat_transcript(path)) {
    if (auto sample = held_transcript_sample(path, *stat)) return std::move(*sample);
  }
  TranscriptSource source = TRY(with_context(open_shared_transcript(path), "opening {}", utf8_lossy(path)));
  ++counters.files_opened;
  return read_sample(counters, source);
}

Result<std::optional<FirstLine>> read_transcript_first_line(std::string_view path) {
  LineReader lines = TRY(open_head(path, UINT64_MAX));
  const TranscriptLine line = TRY(lines.next());
  if (line.outcome == LineOutcome::End) return std::nullopt;
  return FirstLine{std::string(line.text), line.length};
}

Result<HeadRecords> read_transcript_head_line(std::string_view path, size_t max_records, bool skip_invalid) {
  LineReader lines = TRY(open_head(path, MAX_HEAD_READ));
  HeadRecords head;
  while (head.records.size() < max_records) {
    const TranscriptLine line = TRY(lines.next());
    // Counted before the line is judged, so skipped lines and the line that ends the list are
    // included. A record of 10 bytes followed by an invalid line of 5 gives one record and 15
    // consumed when invalid lines are not skipped.
    head.consumed += line.length;
    json::Value record = json::parse_or_absent(trim_ascii(line.text));
    const bool valid = record.is_present();
    if (valid) head.records.push_back(std::move(record));
    if (!line.is_terminated() || (!valid && !skip_invalid)) break;
  }
  return head;
}

bool probe_transcript_readable(std::string_view path) {
  auto source = open_shared_transcript(path);
  char first_byte;
  // The byte's value does not matter, only whether the read succeeds.
  if (!source || !source->read_at(0, &first_byte, 1)) return false;
  park_shared_transcript(path, std::move(*source));
  return true;
}

Result<uint64_t> count_jsonl_records(std::string_view path, InvalidUtf8 invalid) {
  auto file = std::make_shared<const File>(TRY(File::open(path)));
  // The status comes from the open file, not the path, so it describes the very file that is read,
  // with its stored size as the length.
  const TranscriptStat plain{file->status_at_open(), file->status_at_open().size};
  LineReader lines(TranscriptContent(TranscriptSource(std::move(file), plain)));
  for (uint64_t count = 0;;) {
    TRY(check_sweep_cancelled());
    const TranscriptLine line = TRY(lines.next(UINT64_MAX));
    // Tested before parsing, so one bad line fails the whole count, even if it holds no JSON. With
    // the other choice the lossy parser judges the line.
    if (invalid == InvalidUtf8::Fails && !is_valid_utf8(line.text)) return invalid_utf8();
    if (json::parse_json_value_lossy(line.text)) ++count;
    // Left only after the line was counted, so a last record without a line feed is included.
    if (!line.is_terminated()) return count;
  }
}

}  // namespace zarvick
