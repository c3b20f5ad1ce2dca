#include "transcript/status_prefetch.h"

#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "transcript/status_memo.h"
#include "transcript/transcript_test.h"

namespace zarvick {
namespace {

std::string described(const Result<FileStat>& found) {
  return found ? fmt::format("{}:{}:{}", found->size, found->inode, static_cast<int>(found->type))
               : found.error().text();
}

std::string described(const Result<TranscriptStatus>& found) {
  return found ? described(found->status) : found.error().text();
}

size_t threads_of_process() { return must(list_directory("/proc/self/task")).size(); }

class StatusPrefetchTest : public TranscriptTest {
 protected:
  /// A directory with enough entries for its looks to be taken ahead.
  void pad(std::string_view directory, size_t count = StatusPrefetch::MIN_ENTRIES) const {
    for (size_t number = 0; number < count; ++number) write(fmt::format("{}/pad-{}.jsonl", directory, number), "pad");
  }
};

// Whichever thread looks, a path of a listed directory must be answered as a look by its path answers it.
TEST_F(StatusPrefetchTest, AnswerAsALookByPathWouldAnswer) {
  pad("d");
  write("d/plain.jsonl", "plain");
  write("d/packed.jsonl.zst", zstd_frame("packed"));
  write("d/target.txt", "eighteen bytes....");
  write("d/sub/inner.jsonl", "inner");
  ASSERT_EQ(symlink(at("d/target.txt").c_str(), at("d/link.jsonl").c_str()), 0);
  ASSERT_EQ(symlink(at("d/gone").c_str(), at("d/dangling.jsonl").c_str()), 0);
  const std::string names[] = {"plain.jsonl",   "packed.jsonl", "packed.jsonl.zst", "link.jsonl",  "dangling.jsonl",
                               "missing.jsonl", "sub",          "sub/inner.jsonl",  "pad-0.jsonl", "target.txt"};
  std::map<std::string, std::string> by_path;
  for (const std::string& name : names) by_path[name] = described(resolve_transcript_status(at("d/" + name)));

  for (const bool settled : {false, true}) {
    const StatusMemoScope memo;
    must(recall_directory_listing(at("d")));
    must(recall_directory_listing(at("d/sub")));
    // Once the threads are likely done, or while they may still be at work.
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& name : names) {
      const auto found = recall_transcript_status(at("d/" + name));
      EXPECT_EQ(described(found), by_path[name]) << name << (settled ? " settled" : "");
      // An error is not kept, so it is looked for again, and answered alike.
      if (!found) {
        EXPECT_EQ(described(recall_transcript_status(at("d/" + name))), by_path[name]) << name;
      }
    }
  }
}

std::string described(const DirectoryListing& listing) {
  std::string text = described(Result<FileStat>(listing.status));
  for (const ListedEntry& entry : listing.entries) {
    text += fmt::format(" {}={}", entry.path, static_cast<int>(entry.type));
  }
  return text;
}

/// The listings of a tree's directories and the statuses of its files, as the calling thread's memo answers them, and
/// the files that a walk of it finds.
std::string described_tree(const std::string& root, const std::vector<std::string>& directories,
                           const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& directory : directories) {
    const auto listing = must(recall_directory_listing(join_path(root, directory)));
    text += (listing ? described(*listing) : "none") + '\n';
  }
  for (const std::string& file : files) text += described(recall_transcript_status(join_path(root, file))) + '\n';
  for (const std::string& found : must(collect_files_sorted(
           root, +[](std::string_view) { return true; }))) {
    text += found + '\n';
  }
  return text;
}

// A directory that a thread lists ahead of the walk, with the looks at its files, must be answered as one that the
// walk lists and looks at by itself: subdirectories of files, of subdirectories and of nothing, beside a link to one.
TEST_F(StatusPrefetchTest, AnswerAListingTakenAheadAsOneListedByTheWalk) {
  std::vector<std::string> directories = {"empty", "linked", "absent"};
  std::vector<std::string> files = {"linked/r0.jsonl", "m0/d0/packed.jsonl", "m0/d0/absent.jsonl"};
  for (int day = 0; day < 6; ++day) {
    const std::string month = fmt::format("m{}", day % 2);
    const std::string directory = fmt::format("{}/d{}", month, day);
    for (int number = 0; number < 6; ++number) {
      files.push_back(fmt::format("{}/r{}.jsonl", directory, number));
      write("r/" + files.back(), std::string(number, 'x'));
    }
    directories.push_back(month);
    directories.push_back(directory);
  }
  must(create_directories(at("r/empty")));
  write("r/m0/d0/packed.jsonl.zst", zstd_frame("packed"));
  ASSERT_EQ(symlink(at("r/m1/d1").c_str(), at("r/linked").c_str()), 0);
  const std::string expected = described_tree(at("r"), directories, files);

  for (const bool settled : {false, true}) {
    const StatusMemoScope memo;
    must(recall_directory_listing(at("r")));
    must(recall_directory_listing(at("r/m0")));
    // Once the threads are likely done, or while they may still be at work.
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(described_tree(at("r"), directories, files), expected) << (settled ? "settled" : "");
  }
}

// A file that changes after the listing is answered as it was at some look between the listing and the first look,
// and then alike until the memo ends.
TEST_F(StatusPrefetchTest, KeepOneStatusOfAFileThatChangesAfterTheListing) {
  pad("d");
  const auto changing = write("d/changing.jsonl", "12345");
  const StatusMemoScope memo;
  must(recall_directory_listing(at("d")));
  std::ofstream(changing, std::ios::app) << " grown";
  const uint64_t first = must(recall_transcript_status(changing)).size;
  EXPECT_TRUE(first == 5 || first == 11) << first;
  EXPECT_EQ(must(recall_transcript_status(changing)).size, first);
}

TEST_F(StatusPrefetchTest, HandEachAnswerOutOnce) {
  pad("d");
  const StatusMemoScope memo;
  const auto listing = must(recall_directory_listing(at("d")));
  StatusPrefetch prefetch;
  prefetch.start(at("d"), listing);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto answer = prefetch.take(at("d"), "pad-1.jsonl");
  if (answer) {
    EXPECT_EQ(described(*answer), described(resolve_transcript_status(at("d/pad-1.jsonl"))));
  }
  EXPECT_FALSE(prefetch.take(at("d"), "pad-1.jsonl"));
  EXPECT_FALSE(prefetch.take(at("d"), "absent.jsonl"));
  EXPECT_FALSE(prefetch.take(at("elsewhere"), "pad-1.jsonl"));
  // The paths of the listing it answered from last live as long as that listing, and only those.
  EXPECT_TRUE(prefetch.holds(listing->entries.front().path));
  EXPECT_FALSE(prefetch.holds(at("d/pad-1.jsonl")));
}

// A memo that ends while most of its looks, or of its listings ahead, are still queued leaves no thread behind, and
// nothing that one touches.
TEST_F(StatusPrefetchTest, EndWithLooksStillQueued) {
  pad("files", 3000);
  for (int number = 0; number < 300; ++number) pad(fmt::format("directories/{}", number));
  const size_t before = threads_of_process();
  for (const char* directory : {"files", "directories"}) {
    for (int round = 0; round < 3; ++round) {
      const StatusMemoScope memo;
      must(recall_directory_listing(at(directory)));
      EXPECT_GT(threads_of_process(), before) << directory;
    }
    EXPECT_EQ(threads_of_process(), before) << directory;
  }
}

// A directory of few files starts no threads: its files are looked at as they are asked for. Its entries that are
// directories are not looked at, and the walk lists its only subdirectory at once.
TEST_F(StatusPrefetchTest, LeaveAFewEntriesToTheFirstLooks) {
  pad("d", StatusPrefetch::MIN_ENTRIES - 1);
  must(create_directories(at("d/sub")));
  const size_t before = threads_of_process();
  const StatusMemoScope memo;
  must(recall_directory_listing(at("d")));
  EXPECT_EQ(threads_of_process(), before);
  EXPECT_EQ(must(recall_transcript_status(at("d/pad-0.jsonl"))).size, 3U);
}

}  // namespace
}  // namespace zarvick
