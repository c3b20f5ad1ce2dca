/*
 * Checks when reading of a file resumes from a stored cursor and when it starts over. The fixture
 * hands its cursor as JSON to each new plan, reads the complete lines and keeps the cursor probed
 * after them, so tests alternate file changes with reads. An equal generation means the read went
 * on; a raised rewrite epoch means a restart at offset 0.
 */
#include "transcript/file_read_plan.h"
#include "transcript/transcript_test.h"

namespace zarvick {
namespace {

class FileCursors : public TranscriptTest {
 protected:
  FileReadPlan open() const { return must(advance_file_cursor(path, json::to_value(cursor))); }

  /// Reads on from the cursor and moves it; answers the complete lines.
  std::string read_on() {
    FileReadPlan plan = open();
    std::string text;
    while (const auto line = must(plan.read_complete_line())) text += *line;
    // The offset stands after the last complete line, so an unfinished tail is left for the next
    // call.
    cursor = must(plan.probe_file_cursor(plan.offset(), true));
    return text;
  }

  std::optional<FileCursor> cursor;
};

TEST_F(FileCursors, ResumeWithinTheirGenerationAndHashTheBytesAsStored) {
  write(path, "a\nb");
  EXPECT_EQ(read_on(), "a\n");
  const FileGeneration generation = cursor->generation;
  append("\xff\n");
  EXPECT_EQ(read_on(), "b\uFFFD\n");
  EXPECT_EQ(cursor->generation, generation);
  // Covers all five stored bytes from the file's start; hashing the decoded text, with U+FFFD for
  // 0xFF, would differ.
  EXPECT_EQ(cursor->prefix_hash, sha256_hex("a\nb\xff\n"));
}

TEST_F(FileCursors, StartANewGenerationWhenAnythingDisagrees) {
  // The cursor stands at 4. The last change gives offset 3 a matching hash, but that offset lies
  // inside a line.
  const std::function<void()> changes[] = {
      [&] { write(path, "a\n"); },          [&] { write(path, "A\nb\n"); },
      [&] { replace("a\nb\n"); },           [&] { ++cursor->observed_mtime_ns; },
      [&] { cursor->prefix_hash.reset(); }, [&] { cursor->offset = 3, cursor->prefix_hash = sha256_hex("a\nb"); },
  };
  for (const auto& change : changes) {
    write(path, "a\nb\n");
    // A cursor left from the previous round could itself cause a restart and raise the epoch past
    // 1.
    cursor.reset();
    read_on();
    change();
    EXPECT_EQ(open().start_offset(), 0u);
    EXPECT_EQ(open().start_cursor().generation.rewrite_epoch, 1u);
  }
  // A stored value that is no cursor counts as a first read, not a rewrite.
  EXPECT_EQ(must(advance_file_cursor(path, 2)).start_cursor().generation.rewrite_epoch, 0u);
}

TEST_F(FileCursors, ACheckpointMovesOnButARestartIsFinal) {
  write(path, "a\nb\n");
  FileReadPlan plan = open();
  for (const uint64_t offset : {2, 4}) {
    must(plan.read_complete_line());
    EXPECT_EQ(must(plan.probe_file_cursor(plan.offset(), false)).offset, offset);
  }

  replace("a\nb\n");
  // The bytes are equal again, yet offset 4 is answered with 0.
  const FileCursor restart = must(plan.probe_file_cursor(4, false));
  EXPECT_EQ(restart.offset, 0u);
  EXPECT_EQ(restart.prefix_hash, sha256_hex(""));
  EXPECT_EQ(restart.generation.rewrite_epoch, 1u);
  EXPECT_EQ(must(plan.probe_file_cursor(4, true)), restart);
}

TEST_F(FileCursors, AnIdentityNeedsARegularFileThatIsLongEnough) {
  write(path, "a\nb\n");
  EXPECT_EQ(must(identify_transcript(path, 3))->prefix_hash, sha256_hex("a\nb"));
  EXPECT_FALSE(must(identify_transcript(path, 5)));
  // Zero bytes are asked for, so length cannot be the reason for the refusal.
  EXPECT_EQ(error_of(identify_transcript("/dev/null", 0)), "not a regular file");
}

TEST(FileCursorJson, HasSortedKeysAndReadsTheArrayForm) {
  const json::Value stored = json::parse_or_absent(R"([4, [null, null, 1, 2, 3], 5, "h", [-6, 4]])");
  FileCursor cursor = *file_cursor_from_json(stored);
  const json::Value written = file_cursor_to_json(cursor);
  EXPECT_EQ(
      json::to_text(written),
      R"({"generation":{"observed_at_ns":3,"rewrite_epoch":0,"started_mtime_ns":1,"started_size":2},)"
      R"("observed_mtime_ns":5,"offset":4,"prefix_hash":"h","settled":{"ctime_ns":-6,"settled_at_ms":0,"size":4}})");
  cursor.settled.reset();
  EXPECT_TRUE(cursor_equal_ignoring_settled(written, cursor));
  ++cursor.offset;
  EXPECT_FALSE(cursor_equal_ignoring_settled(written, cursor));
}

}  // namespace
}  // namespace zarvick
