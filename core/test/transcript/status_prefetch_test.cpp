#include "transcript/status_prefetch.h"

#include <unistd.h>

#include <latch>
#include <map>
#include <memory>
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

  /// Files of different sizes, and subdirectories of files of their own: looks and listings ahead for one prefetch.
  void tree(std::string_view directory, size_t files, size_t subdirectories) const {
    for (size_t number = 0; number < files; ++number) {
      write(fmt::format("{}/f{}.jsonl", directory, number), std::string(number % 7, 'x'));
    }
    for (size_t number = 0; number < subdirectories; ++number) pad(fmt::format("{}/s{}", directory, number));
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

std::shared_ptr<const DirectoryListing> listing_of(const std::string& directory) {
  return std::make_shared<const DirectoryListing>(directory, std::move(*must(list_directory_packed(directory))));
}

/// What a prefetch hands over of a directory that was started in it, each answer checked against a look by its path
/// and each listing against a listing of the directory now.
struct Handed {
  size_t looks = 0;
  size_t listings = 0;
};

Handed take_all(StatusPrefetch& prefetch, const std::string& directory, const DirectoryListing& listing) {
  Handed handed;
  for (const ListedEntry& entry : listing.entries) {
    if (entry.type != FileType::Directory) {
      if (const auto answer = prefetch.take(directory, entry.name)) {
        ++handed.looks;
        EXPECT_EQ(described(*answer), described(resolve_transcript_status(entry.path))) << entry.path;
      }
    } else if (const auto ahead = prefetch.take_listing(entry.path)) {
      ++handed.listings;
      EXPECT_EQ(described(*ahead), described(*listing_of(std::string(entry.path))));
      const Handed inner = take_all(prefetch, std::string(entry.path), *ahead);
      handed.looks += inner.looks;
      handed.listings += inner.listings;
    }
  }
  return handed;
}

/// Runs `attempt` with longer and longer waits for the pool's threads, which the system may put aside for a while,
/// until all that it expected was handed over.
template <class Attempt>
void with_waits(const Attempt& attempt) {
  for (int wait = 5; wait <= 2'560; wait *= 2) {
    if (attempt(std::chrono::milliseconds(wait))) return;
  }
  ADD_FAILURE() << "not all was handed over, however long the threads had";
}

// Prefetches that share one pool each get every look and every listing ahead that they would get alone: in each
// directory all its files and all its subdirectories but the first, which the walk lists at once.
TEST_F(StatusPrefetchTest, ShareOnePoolAmongPrefetches) {
  tree("a", 40, 3);
  tree("b", 70, 2);
  tree("c", 5, 4);
  const std::vector<std::pair<std::string, Handed>> expected = {
      {at("a"), {.looks = 40 + 2 * StatusPrefetch::MIN_ENTRIES, .listings = 2}},
      {at("b"), {.looks = 70 + 1 * StatusPrefetch::MIN_ENTRIES, .listings = 1}},
      {at("c"), {.looks = 5 + 3 * StatusPrefetch::MIN_ENTRIES, .listings = 3}}};
  with_waits([&](std::chrono::milliseconds wait) {
    std::vector<std::unique_ptr<StatusPrefetch>> prefetches;
    prefetches.push_back(std::make_unique<StatusPrefetch>());
    for (size_t more = 1; more < expected.size(); ++more) {
      prefetches.push_back(std::make_unique<StatusPrefetch>(prefetches.front()->shared_pool()));
    }
    std::vector<std::shared_ptr<const DirectoryListing>> listings;
    for (size_t index = 0; index < expected.size(); ++index) {
      listings.push_back(listing_of(expected[index].first));
      prefetches[index]->start(expected[index].first, listings.back());
    }
    std::this_thread::sleep_for(wait);
    bool all = true;
    for (size_t index = 0; index < expected.size(); ++index) {
      const Handed handed = take_all(*prefetches[index], expected[index].first, *listings[index]);
      all = all && handed.looks == expected[index].second.looks && handed.listings == expected[index].second.listings;
    }
    return all;
  });
}

// A prefetch that stops, or ends, while most of its work is queued leaves that of the others that share its pool, which
// still get every look and listing; what it was handed before it stopped is answered right. A stopped prefetch starts
// again with its next listing.
TEST_F(StatusPrefetchTest, StopOnePrefetchWhileOthersGoOn) {
  tree("big", 3000, 200);
  tree("small", 40, 3);
  const auto big = listing_of(at("big"));
  const auto small = listing_of(at("small"));
  for (const bool ends : {false, true}) {
    with_waits([&](std::chrono::milliseconds wait) {
      StatusPrefetch kept;
      auto stopping = std::make_unique<StatusPrefetch>(kept.shared_pool());
      stopping->start(at("big"), big);
      kept.start(at("small"), small);
      if (ends) {
        stopping.reset();
      } else {
        stopping->stop();
        take_all(*stopping, at("big"), *big);
      }
      std::this_thread::sleep_for(wait);
      const Handed handed = take_all(kept, at("small"), *small);
      return handed.looks == 40 + 2 * StatusPrefetch::MIN_ENTRIES && handed.listings == 2;
    });
  }
  with_waits([&](std::chrono::milliseconds wait) {
    StatusPrefetch prefetch;
    prefetch.start(at("big"), big);
    prefetch.stop();
    prefetch.start(at("small"), small);
    std::this_thread::sleep_for(wait);
    const Handed handed = take_all(prefetch, at("small"), *small);
    return handed.looks == 40 + 2 * StatusPrefetch::MIN_ENTRIES && handed.listings == 2;
  });
}

// Prefetches made and gone one after another, each with thousands of looks and hundreds of listings ahead queued, while
// another keeps the pool's threads busy: a thread never runs what a prefetch that is gone queued, nor touches its
// memory (which a sanitizer build would report), and no thread is left once the last prefetch ends.
TEST_F(StatusPrefetchTest, NeverRunWhatAGonePrefetchQueued) {
  tree("big", 3000, 200);
  const auto big = listing_of(at("big"));
  const size_t before = threads_of_process();
  {
    StatusPrefetch busy;
    busy.start(at("big"), big);
    for (int round = 0; round < 20; ++round) {
      auto gone = std::make_unique<StatusPrefetch>(busy.shared_pool());
      gone->start(at("big"), big);
      if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
      // Some of its listings ahead are taken, as a walk takes them.
      for (int subdirectory = 1; subdirectory < 20; ++subdirectory) {
        gone->take_listing(at(fmt::format("big/s{}", subdirectory)));
      }
    }
    EXPECT_GT(threads_of_process(), before);
  }
  EXPECT_EQ(threads_of_process(), before);
}

// The memos lent to threads that work for a memo's thread share its prefetch's threads rather than start their own, so
// that however many look at once, no more threads look ahead than one pool has.
TEST_F(StatusPrefetchTest, LendTheMakersThreadsWithItsMemos) {
  constexpr size_t WORKERS = 4;
  for (size_t worker = 0; worker < WORKERS; ++worker) tree(fmt::format("w{}", worker), 300, 3);
  const size_t before = threads_of_process();
  {
    const StatusMemoScope memo;
    std::vector<std::unique_ptr<LentStatusMemo>> lent;
    for (size_t worker = 0; worker < WORKERS; ++worker) lent.push_back(std::make_unique<LentStatusMemo>());
    std::latch listed(WORKERS);
    std::latch counted(WORKERS);
    std::vector<size_t> seen(WORKERS);
    {
      std::vector<std::jthread> workers;
      for (size_t worker = 0; worker < WORKERS; ++worker) {
        workers.emplace_back([&, worker] {
          const StatusMemoScope lent_memo(*lent[worker]);
          must(recall_directory_listing(at(fmt::format("w{}", worker))));
          listed.arrive_and_wait();
          // Give the pool time to start all its threads.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          seen[worker] = threads_of_process();
          counted.arrive_and_wait();
        });
      }
    }
    for (const size_t threads : seen) {
      EXPECT_GT(threads, before + WORKERS);
      EXPECT_LE(threads, before + WORKERS + StatusPrefetch::THREADS);
    }
    // The workers' scopes ended, and with them their looks ahead, but their memos hold the pool.
  }
  EXPECT_EQ(threads_of_process(), before);
}

}  // namespace
}  // namespace zarvick
