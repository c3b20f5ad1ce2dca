/*
 * Checks how a transcript reader resumes from a stored cursor and when that cursor may be
 * believed. A read yields complete lines and then a cursor holding the offset, a prefix hash and
 * the file's status; the next open validates it and goes on from there or starts again at 0. The
 * store keeps the cursor beside the parser's own state, and a settled file can be answered from a
 * saved stamp. The later tests follow that stored form, down to the exact JSON text.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "base/hash.h"
#include "base/time.h"
#include "store/open.h"
#include "transcript/cursor_check.h"
#include "transcript/cursor_reader.h"
#include "transcript/cursor_store.h"
#include "transcript/prefix_hash.h"
#include "transcript/settled.h"
#include "transcript/transcript_test.h"

namespace zarvick {
namespace {

using namespace std::string_literals;

class TranscriptCursors : public TranscriptTest {
 protected:
  /// Reads on from the cursor and moves it; answers the complete lines.
  std::string read_on() {
    auto reader = must(open_transcript_for_read(path, cursor));
    std::string text;
    // Stops at the first line without its newline. Such a piece is not added to the text, and the
    // cursor must stay before it so that the next call reads the line whole.
    for (auto line = must(reader.next_line()); line.is_terminated(); line = must(reader.next_line())) text += line.text;
    cursor = must(reader.cursor_after_read(reader.offset()));
    return text;
  }

  std::optional<TranscriptFileCursor> cursor;
};

TEST(PrefixHash, CoversTheLengthAndBothEnds) {
  const auto text = std::make_shared<const std::string>(numbered_lines(20'000));
  TranscriptContent content(text);
  // The suffix makes this a std::string that keeps its closing zero byte, which is part of the
  // hashed input.
  const std::string domain = "tovanihistory/transcript-prefix/v2\0"s;
  EXPECT_EQ(must(hash_transcript_prefix(content, 0)), sha256_hex(domain + std::string(8, '\0')));
  // The length follows the domain as eight bytes, lowest first: 131'072 is 0x20000, hence 0, 0, 2.
  // Up to this length the whole prefix is hashed.
  EXPECT_EQ(must(hash_transcript_prefix(content, 131'072)),
            sha256_hex(domain + "\0\0\2\0\0\0\0\0"s + text->substr(0, 131'072)));
  // One byte more and only the first and last 65'536 bytes count. The tail starts at 131'073 -
  // 65'536 = 65'537, so the byte at 65'536 is left out; the length in front still tells the two
  // prefixes apart.
  EXPECT_EQ(must(hash_transcript_prefix(content, 131'073)),
            sha256_hex(domain + "\1\0\2\0\0\0\0\0"s + text->substr(0, 65'536) + text->substr(65'537, 65'536)));
  EXPECT_EQ(error_of(hash_transcript_prefix(content, 200'001)), "transcript cursor window extends past end of file");
}

TEST_F(TranscriptCursors, AFileWrittenInPiecesIsReadOnce) {
  const std::string text = numbered_lines(100'000);
  std::string read;
  // The pieces start at 0, 3, 12 and 39 with lengths 3, 9, 27 and 81, so cuts fall inside lines as
  // well. The last piece may be shorter, since substr stops at the end.
  for (size_t written = 0, piece = 3; written < text.size(); written += piece, piece *= 3) {
    append(text.substr(written, piece));
    read += read_on();
  }
  EXPECT_EQ(read, text);
  EXPECT_EQ(read_on(), "");
}

TEST_F(TranscriptCursors, ACursorIsDiscardedWhenItsFileIsNoLongerTheSame) {
  // In turn: a file shorter than the cursor's offset, a longer one whose earlier bytes differ, the
  // same bytes through replace, and a cursor whose recorded time is off by one nanosecond.
  const std::function<void()> changes[] = {
      [&] { write(path, "a\n"); },
      [&] { write(path, "A\nb\nc\n"); },
      [&] { replace("a\nb\n"); },
      [&] { ++cursor->mtime_ns; },
  };
  for (const auto& change : changes) {
    // Each round starts from a fresh file and cursor, so one change cannot hide the effect of the
    // next.
    write(path, "a\nb\n");
    cursor.reset();
    read_on();
    EXPECT_TRUE(validate_transcript_cursor(*cursor, path).valid);
    change();
    EXPECT_FALSE(validate_transcript_cursor(*cursor, path).valid);
    // Asks to start at offset 2, which a valid cursor would allow; a discarded one sends the
    // reader back to 0.
    const auto reader = must(open_transcript_for_read(path, cursor, 2));
    EXPECT_TRUE(reader.cursor_discarded());
    EXPECT_EQ(reader.start_offset(), 0u);
  }
}

TEST_F(TranscriptCursors, ACursorSurvivesTheCompressionOfItsFile) {
  write(path, "a\n");
  read_on();
  must(remove_file(path));
  write("x.jsonl.zst", zstd_frame("a\nb\n"));
  // The offset counts decompressed bytes, so the cursor at 2 goes on behind "a" in the compressed
  // file.
  EXPECT_EQ(read_on(), "b\n");
  EXPECT_TRUE(validate_transcript_cursor(*cursor, path).valid);

  // The decompressed text is the same as before, yet the cursor does not survive: once it has
  // moved to the compressed file, equal text is not enough.
  write("x.jsonl.zst", zstd_frame("a\n") + zstd_frame("b\n"));
  EXPECT_FALSE(validate_transcript_cursor(*cursor, path).valid);
}

TEST_F(TranscriptCursors, AFileSettlesAfterTwoMinutesUnchanged) {
  write(path, "a\nb\n");
  read_on();
  EXPECT_FALSE(must(open_transcript_for_read(path, cursor)).settled_at_open());
  // Moves the start of the quiet time back by two minutes instead of waiting. The next read must
  // carry it over, not set it to the present.
  const int64_t since = cursor->unchanged_since_ms -= 120'000;
  read_on();
  EXPECT_EQ(cursor->unchanged_since_ms, since);
  EXPECT_TRUE(must(open_transcript_for_read(path, cursor)).settled_at_open());

  append("c\n");
  const auto reader = must(open_transcript_for_read(path, cursor, 2));
  EXPECT_FALSE(reader.settled_at_open());
  EXPECT_EQ(reader.start_offset(), 2u);
  // The 4 is the length of the two lines that the cursor covers and the 6 that of the file with
  // the third line added.
  EXPECT_EQ(reader.counters().hashed_bytes, 4u + 6u);
}

TEST_F(TranscriptCursors, InvalidLinesAreCountedAndARangeLeavesTheReaderAlone) {
  write(path, "a\n");
  read_on();
  append("\xff\nb\n");
  auto reader = must(open_transcript_for_read(path, cursor));
  // A line that is not valid UTF-8 is still handed out, but with empty text, so the caller keeps
  // its place in the file.
  EXPECT_EQ(must(reader.next_line()).text, "");
  const TranscriptLine line = must(reader.next_line());

  LineReader range = reader.range(0, 2);
  EXPECT_EQ(must(range.next()).text, "a\n");
  EXPECT_EQ(must(range.next()).outcome, LineOutcome::End);
  EXPECT_EQ(line.text, "b\n");
  // Counts only "b": the invalid line has its own counter, "a" lies before the cursor, and what
  // the range read is not added. The text of the held line must also outlast the range's reads.
  EXPECT_EQ(reader.counters().lines_read, 1u);
  EXPECT_EQ(reader.counters().invalid_lines, 1u);
}

TEST_F(TranscriptCursors, AFileThatChangesUnderItsReaderGetsNoCursor) {
  // The first text is shorter than the file was at the open; the second is longer but differs in
  // the part already read.
  for (const char* rewritten : {"a\n", "A\nb\nc\n"}) {
    auto reader = must(open_transcript_for_read(write(path, "a\nb\n"), std::nullopt));
    write(path, rewritten);
    EXPECT_FALSE(must(reader.cursor_after_read(2)));
  }
}

TEST_F(TranscriptCursors, LinesAppendedDuringAReadAreNotTakenForRead) {
  auto store = must(open_store(at("store.db")));
  const CursorLocator target{"source", path};
  auto reader = must(open_transcript_for_read(write(path, "a\n"), std::nullopt));
  append("b\n");
  // Growth alone does not cost the reader its cursor, unlike a rewrite. The cursor ends at 2 in a
  // file of 4 bytes, so the stored state must not count as current until the rest is read.
  cursor = must(reader.cursor_after_read(2));
  must(save_parser_state(store, target, {.file = cursor}));
  EXPECT_FALSE(must(transcript_cursor_current(store, target, nullptr, true)));

  EXPECT_EQ(read_on(), "b\n");
  must(save_parser_state(store, target, {.file = cursor}));
  EXPECT_TRUE(must(transcript_cursor_current(store, target, nullptr, true)));
}

TEST_F(TranscriptCursors, AParserStateMustVouchForItsOwnScan) {
  auto store = must(open_store(at("store.db")));
  const CursorLocator target{"source", path};
  // Takes the parser's state itself to be a cursor, which is then held against the one stored for
  // the file.
  const ScanCursorOf scan_of = [](std::string_view text) { return ok(json::parse_as<TranscriptFileCursor>(text)); };
  write(path, "a\n");
  EXPECT_EQ(must(stamp_transcript_cursor_at_end(store, target)), 2u);

  TranscriptCursorState state = must(load_parser_state(store, target));
  const auto is_current_with = [&](const auto& scan) {
    set_parser_state(state, scan);
    must(save_parser_state(store, target, state));
    return must(transcript_cursor_current(store, target, scan_of, false));
  };
  // The file does not change between these calls; only the parser's cursor does. It must agree
  // with the file's, so a stale hash or an empty object makes the state out of date.
  EXPECT_TRUE(is_current_with(*state.file));
  EXPECT_FALSE(is_current_with(TranscriptFileCursor{.offset = 2, .prefix_hash = "stale"}));
  EXPECT_FALSE(is_current_with(json::Raw{"{}"}));
}

TEST_F(TranscriptCursors, AnUnchangedStampHoldsOnlyWhileTheFileAndTheStateStandAsTheyWere) {
  auto store = must(open_store(at("store.db")));
  const CursorLocator target{"source", path};
  // A new object for each question, so the answer comes from the store as it is now and not from
  // rows read earlier.
  const auto is_current = [&] { return must(CursorStamps(store, "source").is_current(path, nullptr, true)); };
  const auto is_stamped = [&] {
    return must(store.one<bool>("SELECT unchanged_stamp IS NOT NULL FROM transcript_cursors"));
  };
  // The same size and modification time: only the change time tells.
  const auto rewrite_in_place = [&] {
    const FileStat before = must(stat_path(path));
    write(path, "a\nc\n");
    // This sets the modification time back, but the change time cannot be set this way and moves
    // on with the write.
    const timespec times[] = {{0, UTIME_OMIT}, {before.mtime_ns / 1'000'000'000, before.mtime_ns % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const std::function<void(TranscriptCursorState&)> changes[] = {
      [&](TranscriptCursorState&) { rewrite_in_place(); },
      [&](TranscriptCursorState& state) {
        state.file->prefix_hash = "stale";
        must(save_parser_state(store, target, state));
      },
      [&](TranscriptCursorState&) { must(store.execute("UPDATE transcript_cursors SET parser_state_json = '{}'")); },
  };
  for (const auto& change : changes) {
    write(path, "a\nb\n");
    must(stamp_transcript_cursor_at_end(store, target));
    TranscriptCursorState state = must(load_parser_state(store, target));
    // Notes the file as settled at its present change time, which spares the test the two minutes
    // of waiting.
    state.settled = {must(stat_path(path)).ctime_ns, current_time_ms(), state.file->prefix_hash, std::nullopt};
    must(save_parser_state(store, target, state));
    // Saving the state leaves no stamp; the question on the next line writes it when the answer is
    // yes.
    EXPECT_FALSE(is_stamped());
    EXPECT_TRUE(is_current());
    // In the text that earlier versions wrote, so that the stamps of their stores still hold.
    const FileStat status = must(stat_path(path));
    EXPECT_EQ(must(store.one<std::string>("SELECT unchanged_stamp FROM transcript_cursors")),
              fmt::format("4:{}:{}:{}:{}:0", status.stamp_mtime_ns(), status.ctime_ns, status.device, status.inode));

    change(state);
    EXPECT_FALSE(is_current());
  }
}

TEST_F(TranscriptCursors, StampsAnswerEachFileWhateverTheOrderItIsAskedIn) {
  auto store = must(open_store(at("store.db")));
  // In the order of their paths' bytes, "a-b" comes before "a/b", a directory's files after it.
  std::vector<std::string> paths;
  for (const std::string_view name : {"a/b.jsonl", "a-b.jsonl", "c.jsonl", "a.jsonl"}) {
    const std::string& file = paths.emplace_back(write(name, "a\nb\n"));
    const CursorLocator target{"source", file};
    must(stamp_transcript_cursor_at_end(store, target));
    TranscriptCursorState state = must(load_parser_state(store, target));
    state.settled = {must(stat_path(file)).ctime_ns, current_time_ms(), state.file->prefix_hash, std::nullopt};
    must(save_parser_state(store, target, state));
    ASSERT_TRUE(must(transcript_cursor_current(store, target, nullptr, true)));
  }
  // Same length as before, and after its stamp was written: the file keeps its cursor but is no
  // longer current.
  write("c.jsonl", "a\nc\n");
  CursorStamps stamps(store, "source");
  // By bytes the stored order is a-b, a.jsonl, a/b, c. The questions go forward, back, to a file
  // without a cursor, and back again to files already asked about, all on one object.
  const std::pair<std::string, bool> asked[] = {{paths[3], true},  {paths[0], true},          {paths[1], true},
                                                {paths[2], false}, {at("none.jsonl"), false}, {paths[0], true},
                                                {paths[3], true}};
  for (const auto& [file, current] : asked) {
    EXPECT_EQ(must(stamps.is_current(file, nullptr, true)), current) << file;
    EXPECT_EQ(must(stamps.has_cursor(file)), file != at("none.jsonl")) << file;
  }
}

TEST(Settled, ANoteCountsForSixHoursAndOnlyWhileTheChangeTimeStands) {
  const FileStat status = must(stat_path("/dev/shm"));
  const int64_t now = current_time_ms();
  // 21'000'000 ms is 5 hours 50 minutes and still counts; 21'600'000 ms is exactly six hours and
  // no longer does. A note from ten minutes ahead is refused too, as is one whose change time
  // differs by one nanosecond.
  EXPECT_TRUE(is_still_settled({status.ctime_ns, now - 21'000'000}, "/dev/shm", status));
  EXPECT_FALSE(is_still_settled({status.ctime_ns, now - 21'600'000}, "/dev/shm", status));
  EXPECT_FALSE(is_still_settled({status.ctime_ns, now + 600'000}, "/dev/shm", status));
  EXPECT_FALSE(is_still_settled({status.ctime_ns - 1, now}, "/dev/shm", status));
  EXPECT_FALSE(is_reliable_local_filesystem("/proc", must(stat_path("/proc"))));
}

TEST(CursorState, IsWrittenInItsFixedOrderWithTheParserStateAsItStands) {
  // The old array form of "settled" comes back as an object, the absent unchanged_since_ms as 0,
  // and the null inode and the unknown file key are dropped. The parser's own state keeps its
  // bytes, "1.50" and the brace inside a string included, while other keys are sorted at both
  // levels. The nested "mine" must not be taken for the parser's.
  const auto state = parse_transcript_cursor_state("mine", R"({"z": {"mine": {"b": 1, "a": 2}}, "a": "mine",
      "settled": [-5, 7, "h"], "mine": {"z":"}\"{","a":[1.50]},
      "file": {"prefix_hash": "h", "size": 3, "mtime_ns": 2, "offset": 1, "inode": null, "other": 0}})");
  EXPECT_EQ(transcript_cursor_state_to_json("mine", state),
            R"({"v":5,"file":{"offset":1,"mtime_ns":2,"size":3,"unchanged_since_ms":0,"prefix_hash":"h"},)"
            R"("mine":{"z":"}\"{","a":[1.50]},"settled":{"ctime_ns":-5,"settled_at_ms":7,"prefix_hash":"h"},)"
            R"("a":"mine","z":{"mine":{"a":2,"b":1}}})");
}

TEST(CursorState, WhatCannotBeReadIsEmpty) {
  // One bad part empties the whole state, so "x" is lost as well: another version number, text cut
  // short, a parser state that is no object, a repeated key, or a file entry without its hash.
  for (const char* text :
       {"", "null", "[]", R"({"v":4,"x":1})", R"({"v":-5,"x":1})", R"({"x":1,"mine":{")", R"({"x":1,"mine":3})",
        R"({"mine":{},"mine":{}})", R"({"x":1,"settled":null,"settled":null})",
        R"({"x":1,"file":{"offset":1,"mtime_ns":2,"size":3}})"}) {
    EXPECT_EQ(transcript_cursor_state_to_json("mine", parse_transcript_cursor_state("mine", text)), R"({"v":5})")
        << text;
  }
  // This text parses, and the wrong type shows only when the parser state is read as SettledStat.
  // That read then answers nothing and clears the other keys too.
  auto state = parse_transcript_cursor_state("mine", R"({"x":1,"mine":{"ctime_ns":"soon"}})");
  EXPECT_FALSE(read_parser_state<SettledStat>(state));
  EXPECT_TRUE(state.extra.empty());
}

}  // namespace
}  // namespace zarvick
