/*
 * Checks that bytes read on a worker thread serve the writer only if the file has not changed
 * since. A worker reads under its own cold-read scope and returns what it holds; the test thread
 * then opens a sweep scope and tries to adopt it. Adoption must come before a lookup can find the
 * bytes.
 */
#include "transcript/read_ahead.h"

#include <thread>

#include "transcript/cold_read.h"
#include "transcript/transcript_test.h"

namespace zarvick {
namespace {

using ReadAheadFiles = TranscriptTest;

/// What a worker holds of `file`, read on its own thread as a sweep's read-ahead does.
std::optional<HeldAhead> held_by_worker(const std::string& file) {
  std::optional<HeldAhead> held;
  std::thread worker([&] {
    // Opened inside the thread, apart from the scope that the test opens on its own thread.
    const ColdReadScope cold_reads(ColdReadScope::Hydration);
    held = hold_ahead(file);
  });
  // The join must precede the return, as the worker writes to a local of this function.
  worker.join();
  return held;
}

TEST_F(ReadAheadFiles, TheWriterHoldsTheWorkersBytesWhileTheFileStandsStill) {
  const std::string text = numbered_lines(3);
  write(path, text);
  const auto held = held_by_worker(path);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held->bytes, text);

  const ColdReadScope cold_reads(ColdReadScope::Sweep);
  EXPECT_FALSE(held_transcript_bytes(path, held->stat));
  EXPECT_TRUE(adopt_held_ahead(*held));
  EXPECT_EQ(held_transcript_bytes(path, held->stat), held->bytes);
}

TEST_F(ReadAheadFiles, AFileThatChangedAfterItWasReadIsReadAgainByTheWriter) {
  // "replaced" puts the same text back, so neither length nor content would reveal it.
  const std::pair<std::string_view, std::function<void()>> changes[] = {
      {"appended", [&] { append(numbered_lines(1)); }},
      {"replaced", [&] { replace(numbered_lines(3)); }},
      {"removed", [&] { must(remove_file(path)); }},
  };
  for (const auto& [change, apply] : changes) {
    write(path, numbered_lines(3));
    const auto held = held_by_worker(path);
    ASSERT_TRUE(held) << change;
    apply();
    // A fresh scope each round, so a lookup cannot find bytes adopted in an earlier one.
    const ColdReadScope cold_reads(ColdReadScope::Sweep);
    EXPECT_FALSE(adopt_held_ahead(*held)) << change;
    EXPECT_FALSE(held_transcript_bytes(path, held->stat)) << change;
  }
}

TEST_F(ReadAheadFiles, OnlySmallRegularFilesAreReadAhead) {
  // Exactly at the limit, which is still held; the one byte appended next is too much.
  write(path, std::string(MAX_TRANSCRIPT_READ_AHEAD, '\n'));
  EXPECT_TRUE(held_by_worker(path));
  append("\n");
  EXPECT_FALSE(held_by_worker(path));
  EXPECT_FALSE(held_by_worker(at("missing.jsonl")));
  EXPECT_FALSE(held_by_worker(at("")));
}

TEST(ReadAhead, RunsOneJobAtATimeOnAnotherThread) {
  const std::thread::id writer = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  // Declared after the vector, so it is destroyed before what its jobs write to.
  ReadAhead worker;
  // The jobs push without a lock, which is sound only because they never overlap; wait() must come
  // before the vector is read.
  for (int job = 0; job < 3; ++job) worker.start([&] { ran_on.push_back(std::this_thread::get_id()); });
  worker.wait();
  ASSERT_EQ(ran_on.size(), 3u);
  for (const std::thread::id thread : ran_on) EXPECT_NE(thread, writer);
}

}  // namespace
}  // namespace zarvick
