/*
 * Checks the ways a transcript is read: as a whole, by range, by line, by its head and as a sample
 * of both ends. The same text is put through a plain file, a compressed sibling and bytes held in
 * memory, and the answers must agree. Cold-read scopes decide what stays held between reads, so
 * several tests retain a file first and then look at what a second read finds or costs. Damaged,
 * oversized and irregular files must give errors or empty answers.
 */
#include "transcript/read.h"

#include <sys/stat.h>

#include "base/sweep_control.h"
#include "source/connector.h"
#include "transcript/cold_read.h"
#include "transcript/line_reader.h"
#include "transcript/locator.h"
#include "transcript/transcript_test.h"
#include "transcript/zstd.h"

namespace zarvick {
namespace {

using namespace std::string_literals;
using TranscriptReads = TranscriptTest;

// The s suffix keeps the zero bytes, at which a plain literal would end. The frame adds nothing to
// the decompressed text.
const std::string SKIPPABLE_FRAME = "\x53\x2A\x4D\x18\x02\0\0\0xy"s;

TEST_F(TranscriptReads, CompressedFormStandsInForAMissingFile) {
  EXPECT_TRUE(stat_transcript(path).error().is(ErrorKind::NotFound));
  const std::string text = numbered_lines(50'000);
  for (const bool sized : {true, false}) {
    // The cut at 15 falls inside the second ten-byte line, so the read of bytes 10 to 20 below
    // must join two frames across the skippable one.
    write("x.jsonl.zst", zstd_frame(text.substr(0, 15)) + SKIPPABLE_FRAME + zstd_frame(text.substr(15), sized));
    EXPECT_EQ(must(stat_transcript(path)).len, text.size());
    auto source = must(open_transcript(path));
    EXPECT_EQ(must(source.read(499'990)), "    49999\n");
    EXPECT_EQ(must(source.read(10, 10)), "        1\n");
    // An offset past the 500,000 bytes gives empty text, not an error.
    EXPECT_EQ(must(source.read(600'000)), "");
    EXPECT_EQ(must(read_transcript_text(path)), text);
  }
  // The compressed file is still there, but the plain one now wins.
  write(path, "plain\n");
  EXPECT_EQ(must(read_transcript_text(path)), "plain\n");
}

TEST_F(TranscriptReads, DamagedCompressedFilesAreErrors) {
  const std::string frame = zstd_frame(numbered_lines(100));
  // Where a frame is cut decides the message: four bytes are only the magic number, while a fifth
  // reaches into the header.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "not a zstd frame"},
      {frame.substr(0, 4), "truncated frame"},
      {frame.substr(0, frame.size() - 1), "truncated frame"},
      {SKIPPABLE_FRAME.substr(0, 9), "truncated frame"},
      {frame.substr(0, 5), "unreadable frame header"},
      {"\x28\xB5\x2F\xFD\x20\x01\x07\0\0"s, "reserved block type"},
      {zstd_frame(numbered_lines(100), false).substr(0, 30), "incomplete frame"},
  };
  for (const auto& [bytes, message] : cases) {
    write("x.jsonl.zst", bytes);
    EXPECT_EQ(error_of(stat_transcript(path)), message);
  }

  // One raw block of one byte, in a frame that declares an exabyte.
  write("x.jsonl.zst", "\x28\xB5\x2F\xFD\xC0\0\0\0\0\0\0\0\0\x10\x09\0\0a"s);
  // The length is taken from the frame's declaration, so a successful stat does not promise that
  // the text can be read.
  EXPECT_EQ(must(stat_transcript(path)).len, uint64_t{1} << 60);
  EXPECT_FALSE(read_transcript_text(path));
}

TEST(Zstd, DecompressesEveryFrameWithinItsBound) {
  const std::string text = numbered_lines(30'000);
  const std::string stream = zstd_frame(text, false) + SKIPPABLE_FRAME + zstd_frame("!");
  // The text has 300,000 bytes and the "!" one more, so this bound is just enough. One less gives
  // an empty success, which callers can tell from the error of a cut stream.
  EXPECT_EQ(must(zstd_decompress(stream, 300'001)), text + "!");
  EXPECT_EQ(must(zstd_decompress(stream, 300'000)), std::nullopt);
  EXPECT_EQ(error_of(zstd_decompress(stream.substr(0, 100), 300'001)), "incomplete frame");
}

TEST_F(TranscriptReads, AFifoIsUnreadableAndNeverWaitedFor) {
  // No one writes to the FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ProviderCounters counters;
  EXPECT_FALSE(probe_transcript_readable(path));
  EXPECT_FALSE(read_transcript_text(path));
  EXPECT_FALSE(count_jsonl_records(path));
  EXPECT_EQ(error_of(open_transcript_reader(counters, path)),
            fmt::format("opening {0}: {0} is not a regular file", path));
  EXPECT_EQ(error_of(stat_regular_file(path)), path + " is not a regular file");
}

/// Each line as its outcome and length, read with a limit of four bytes.
std::vector<std::pair<LineOutcome, uint64_t>> outline(TranscriptContent content) {
  LineReader reader(std::move(content));
  std::vector<std::pair<LineOutcome, uint64_t>> lines;
  // The initial outcome only lets the loop start. The first line without a terminator, or the end,
  // is still recorded and then ends it.
  for (TranscriptLine line{LineOutcome::Line}; line.is_terminated();) {
    line = must(reader.next(4));
    lines.emplace_back(line.outcome, line.length);
  }
  return lines;
}

TEST_F(TranscriptReads, LinesAreCutAlikeFromMemoryAndFromTheFile) {
  using enum LineOutcome;
  const std::string runaway(600'000, 'x');
  // Lengths count the line ending but the limit does not: "1234\n" passes with length 5, "12345\n"
  // is skipped with 6. A skipped line keeps its full length, so positions after it stay right.
  const std::pair<std::string, std::vector<std::pair<LineOutcome, uint64_t>>> cases[] = {
      {"", {{End, 0}}},
      {"a\r\n\nb", {{Line, 3}, {Line, 1}, {Partial, 1}}},
      {"1234\n12345\n1234", {{Line, 5}, {SkippedOversized, 6}, {Partial, 4}}},
      {runaway + "\na\n" + runaway, {{SkippedOversized, 600'001}, {Line, 2}, {OversizedTail, 600'000}}},
  };
  for (const auto& [text, expected] : cases) {
    write(path, text);
    EXPECT_EQ(outline(TranscriptContent(must(open_transcript(path)))), expected);
    EXPECT_EQ(outline(TranscriptContent(must(retain_transcript(path)))), expected);
  }
}

TEST_F(TranscriptReads, TheFirstLineMayHaveSixteenMebibytes) {
  write(path, "");
  EXPECT_FALSE(must(read_transcript_first_line(path)));
  write(path, std::string(16'777'216, 'x') + "\nnext\n");
  // The limit is on the text alone; the newline comes back as one byte more.
  EXPECT_EQ(must(read_transcript_first_line(path))->line.size(), 16'777'217u);
  // The whole file has 16,777,222 bytes and is refused, although its first line could be read.
  EXPECT_EQ(error_of(retain_transcript(path)), "transcript is not a retainable file");

  write(path, std::string(16'777'217, 'x') + "\nnext\n");
  const FirstLine oversized = *must(read_transcript_first_line(path));
  EXPECT_EQ(oversized.line, "");
  // The line is dropped but still counted with its newline, so a reader can go on at "next".
  EXPECT_EQ(oversized.consumed, 16'777'218u);
  const SweepControlScope cancelled({.cancel_hook = [] { return true; }});
  EXPECT_TRUE(read_transcript_first_line(path).error().is(ErrorKind::Cancelled));
}

TEST_F(TranscriptReads, HeadRecordsStopAtABadLineOrTheBound) {
  write(path, "\n{\"a\":1}\n2");
  // The leading blank line ends the read unless the last argument is true.
  EXPECT_TRUE(must(read_transcript_head_line(path, 1, false)).records.empty());
  // One byte for the blank line and eight for the record with its newline.
  EXPECT_EQ(must(read_transcript_head_line(path, 1, true)).consumed, 9u);
  // Five are asked for and two exist; the unterminated "2" counts as a record.
  EXPECT_EQ(must(read_transcript_head_line(path, 5, true)).records.size(), 2u);

  // With its quotes the line has 1,048,578 bytes, two over the bound, so reading stops inside it
  // and never reaches the 1.
  write(path, fmt::format("\"{}\"\n1\n", std::string(1'048'576, 'x')));
  const HeadRecords head = must(read_transcript_head_line(path, 1, true));
  EXPECT_TRUE(head.records.empty());
  EXPECT_EQ(head.consumed, 1'048'576u);
}

TEST_F(TranscriptReads, CountsTheLinesThatAreJson) {
  // Counted are {}, [1] and the unterminated "last"; blank lines and plain words are passed over
  // without an error.
  EXPECT_EQ(must(count_jsonl_records(write(path, "{}\r\n\n  \nplain words\n[1]\n\"last\""))), 3u);
  EXPECT_EQ(error_of(count_jsonl_records(write(path, "{}\n\xff\n"))), "stream did not contain valid UTF-8");
}

TEST_F(TranscriptReads, ASampleHoldsTheCompleteLinesAtBothEnds) {
  write(path, numbered_lines(40'000) + "unfinished");
  const ColdReadScope scope(ColdReadScope::Sweep);
  ProviderCounters counters;
  const TranscriptSample from_file = must(open_transcript_reader(counters, path));
  // Holds the whole file, so the next sample comes from memory and leaves the counters as the
  // first one set them.
  must(retain_transcript(path));
  const TranscriptSample from_memory = must(open_transcript_reader(counters, path));

  EXPECT_EQ(counters.files_opened, 1u);
  EXPECT_EQ(counters.bytes_read, 262'144u + 65'536u);
  for (const TranscriptSample& sample : {from_file, from_memory}) {
    // 262,144 bytes hold 26,214 whole lines of ten bytes; the four bytes left over are dropped.
    EXPECT_EQ(sample.head().size(), 262'140u);
    EXPECT_EQ(sample.head_lines().back(), "399");
    EXPECT_EQ(sample.last_lines().front(), "39999");
    EXPECT_EQ(sample.last_lines().back(), "33448");
  }
}

TEST_F(TranscriptReads, TheScopeHoldsUntouchedFilesUntilItsOutermostEnd) {
  const std::string other = write("other.jsonl", "other\n");
  write(path, "one\n");
  {
    const ColdReadScope hydration(ColdReadScope::Hydration);
    must(retain_transcript(other));
    must(retain_transcript(path));
    // Under hydration, retaining the second file displaced the first.
    EXPECT_FALSE(cold_read_lookup_path(other));
    {
      const ColdReadScope sweep(ColdReadScope::Sweep);
      // Inside the sweep, retaining another file leaves the outer scope's file in place, and the
      // inner scope's end does not release it.
      must(retain_transcript(other));
    }
    EXPECT_TRUE(cold_read_lookup_path(path));

    EXPECT_TRUE(probe_transcript_readable(path));
    // Same length as the held "one\n", so size alone would not show the change.
    replace("two\n");
    EXPECT_EQ(must(read_transcript_text(path)), "two\n");
  }
  EXPECT_FALSE(cold_read_lookup_path(path));
}

TEST_F(TranscriptReads, BeyondItsBudgetASweepHoldsOnlySamples) {
  const ColdReadScope scope(ColdReadScope::Sweep);
  // All six names share one buffer, yet each counts in full: four make 8,000,000 of 8,388,608
  // bytes, and a fifth would go over.
  const auto bytes = std::make_shared<const std::string>(numbered_lines(200'000));
  const TranscriptStat stat{.len = bytes->size()};
  // Four of these 2 MB fit in 8 MiB; the sixth is the one being read.
  for (int file = 0; file < 6; ++file) retain_transcript_bytes(std::to_string(file), bytes, stat);

  EXPECT_TRUE(held_transcript_bytes("3", stat));
  EXPECT_FALSE(held_transcript_bytes("4", stat));
  // The file beyond the budget lost its bytes but can still answer for its last lines.
  EXPECT_EQ(held_transcript_sample("4", stat).value().last_lines().front(), "199999");
}

}  // namespace
}  // namespace zarvick
