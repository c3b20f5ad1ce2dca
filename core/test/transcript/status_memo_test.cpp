#include "transcript/status_memo.h"

#include <unistd.h>

#include <map>
#include <vector>

#include "transcript/transcript_test.h"
#include "transcript/walk.h"

namespace zarvick {
namespace {

class StatusNotes : public TranscriptTest {};

TEST_F(StatusNotes, MarkEveryStatusWithEachSourceThatAskedForIt) {
  const auto a = write("a.jsonl", "a");
  const auto b = write("b.jsonl", "b");
  const auto c = write("c.jsonl", "c");
  const StatusMemoScope memo;
  {
    const StatusNoteScope first(1);
    must(recall_transcript_status(a));
  }
  {
    // A kept status gains the later asker; past the last bit, every asker shares it.
    const StatusNoteScope later(70);
    must(recall_transcript_stat(a));
    must(recall_transcript_status(b));
    {
      const StatusNoteScope inner(2);
      must(recall_transcript_status(c));
    }
  }
  must(recall_transcript_status(write("d.jsonl", "d")));
  EXPECT_FALSE(recall_transcript_status(at("missing.jsonl")));

  std::map<std::string, Askers> askers;
  visit_recalled_statuses(
      [&](std::string_view path, uint64_t, const FileStat&, Askers asked) { askers[std::string(path)] = asked; });
  const std::map<std::string, Askers> expected{
      {a, Askers{1} << 1 | Askers{1} << 63}, {b, Askers{1} << 63}, {c, Askers{1} << 2}, {at("d.jsonl"), 0}};
  EXPECT_EQ(askers, expected);
}

class MemoTakeOver : public TranscriptTest {};

// Whichever memo holds more, a path that both hold keeps the taking memo's look and gains the askers of both, and is
// handed over with both looks; every other status is kept as its memo found it.
TEST_F(MemoTakeOver, KeepTheTakingMemosLookAndTheAskersOfBoth) {
  for (const size_t lent_alone : {0, 3}) {
    SCOPED_TRACE(lent_alone);
    const auto shared = write("shared.jsonl", "first");
    const auto own = write("own.jsonl", "own");
    const StatusMemoScope memo;
    {
      const StatusNoteScope note(1);
      must(recall_transcript_status(shared));
      must(recall_transcript_status(own));
    }
    // Replaced, so that the lent memo's look differs.
    must(rename_file(write("new.jsonl", "second look"), shared));
    std::map<std::string, std::pair<uint64_t, Askers>> expected{{shared, {5, asker_bit(1) | asker_bit(2)}},
                                                                {own, {3, asker_bit(1)}}};
    LentStatusMemo lent;
    {
      const StatusMemoScope lent_memo(lent);
      const StatusNoteScope note(2);
      must(recall_transcript_status(shared));
      for (size_t index = 0; index < lent_alone; ++index) {
        const auto alone = write(fmt::format("alone{}.jsonl", index), "alone");
        must(recall_transcript_status(alone));
        expected[alone] = {5, asker_bit(2)};
      }
    }

    std::vector<SharedStatus> handed;
    take_over_status_memo(lent, [&](const SharedStatus& both) { handed.push_back(both); });
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].path, shared);
    EXPECT_EQ(handed[0].path_hash, recalled_path_hash(shared));
    EXPECT_EQ(handed[0].kept.size, 5u);
    EXPECT_EQ(handed[0].kept_askers, asker_bit(1));
    EXPECT_EQ(handed[0].lent.size, 11u);
    EXPECT_EQ(handed[0].lent_askers, asker_bit(2));
    std::map<std::string, std::pair<uint64_t, Askers>> kept;
    visit_recalled_statuses([&](std::string_view path, uint64_t, const FileStat& status, Askers askers) {
      kept[std::string(path)] = {status.size, askers};
    });
    EXPECT_EQ(kept, expected);
    // Kept by the taking memo: a later look is answered from it.
    EXPECT_EQ(must(recall_transcript_status(shared)).size, 5u);
  }
}

// A memo torn down aside leaves the calling thread at once, and is gone by the time the next one is torn down.
TEST_F(MemoTakeOver, TearDownAsideWhatTheScopeMade) {
  write("d/a.jsonl", "a");
  std::shared_ptr<const DirectoryListing> listing;
  {
    const StatusMemoScope memo(StatusMemoScope::Teardown::Aside);
    listing = must(recall_directory_listing(at("d")));
    ASSERT_TRUE(listing);
    // An inner scope uses the outer memo, and tears nothing down.
    {
      const StatusMemoScope inner(StatusMemoScope::Teardown::Aside);
      EXPECT_EQ(must(recall_directory_listing(at("d"))), listing);
    }
    EXPECT_GE(listing.use_count(), 2);
  }
  EXPECT_FALSE(status_memo_installed());
  { const StatusMemoScope next(StatusMemoScope::Teardown::Aside); }
  EXPECT_EQ(listing.use_count(), 1);
  EXPECT_EQ(listing->entries.size(), 1u);
}

class MemoLooks : public TranscriptTest {};

// Inside a listed directory a first look goes through the open directory, and must find what a look by path finds.
TEST_F(MemoLooks, FindInsideAListedDirectoryWhatAPathFinds) {
  const auto plain = write("d/plain.jsonl", "plain");
  write("d/packed.jsonl.zst", zstd_frame("packed"));
  write("d/target.txt", "eighteen bytes....");
  write("d/sub/inner.jsonl", "inner");
  ASSERT_EQ(symlink(at("d/target.txt").c_str(), at("d/link.jsonl").c_str()), 0);
  ASSERT_EQ(symlink(at("d/gone").c_str(), at("d/dangling.jsonl").c_str()), 0);
  const std::string names[] = {"plain.jsonl",   "packed.jsonl", "link.jsonl",     "dangling.jsonl",
                               "missing.jsonl", "sub",          "sub/inner.jsonl"};
  std::map<std::string, std::string> by_path;
  for (const std::string& name : names) {
    const auto found = resolve_transcript_status(at("d/" + name));
    by_path[name] = found ? fmt::format("{}:{}:{}", found->status.size, found->status.inode, found->is_sibling)
                          : found.error().text();
  }
  // A link is followed, a compressed transcript stands for its plain name, and what is missing stays missing.
  EXPECT_EQ(by_path["link.jsonl"].substr(0, 3), "18:");
  EXPECT_TRUE(by_path["packed.jsonl"].ends_with(":true"));

  const StatusMemoScope memo;
  must(collect_matching_files_sorted(at("d"), {.extension = "jsonl"}));
  for (const std::string& name : names) {
    // A path of the caller's own, which the memo must copy if it keeps it.
    const std::string path = at("d/" + name);
    const auto found = recall_transcript_stat(path);
    EXPECT_EQ(found ? fmt::format("{}:{}:{}", found->metadata.size, found->metadata.inode, found->compressed)
                    : found.error().text(),
              by_path[name])
        << name;
  }
  // A file that changes after the first look is answered as it was, until a look that does not go through the memo.
  std::ofstream(plain, std::ios::app) << " grown";
  EXPECT_EQ(must(recall_transcript_status(plain)).size, 5U);
  EXPECT_EQ(must(stat_path(plain)).size, 11U);

  std::map<std::string, uint64_t> kept;
  visit_recalled_statuses([&](std::string_view path, uint64_t, const FileStat& status, Askers) {
    kept[std::string(path.substr(at("d/").size()))] = status.size;
  });
  const std::map<std::string, uint64_t> expected{{"link.jsonl", 18},
                                                 {"packed.jsonl", kept["packed.jsonl"]},
                                                 {"plain.jsonl", 5},
                                                 {"sub", kept["sub"]},
                                                 {"sub/inner.jsonl", 5}};
  EXPECT_EQ(kept, expected);
}

TEST_F(MemoLooks, TellARegularFileFromTheListingOfItsDirectory) {
  write("d/file.jsonl", "");
  write("d/dir.jsonl/inner", "");
  write("d/target", "");
  ASSERT_EQ(symlink(at("d/target").c_str(), at("d/link.jsonl").c_str()), 0);
  ASSERT_EQ(symlink(at("d/dir.jsonl").c_str(), at("d/to-dir.jsonl").c_str()), 0);
  const std::pair<std::string, bool> cases[] = {
      {"file.jsonl", true}, {"dir.jsonl", false}, {"link.jsonl", true}, {"to-dir.jsonl", false}, {"missing", false}};
  const auto check = [&] {
    for (const auto& [name, regular] : cases) EXPECT_EQ(recall_is_regular_file(at("d/" + name)), regular) << name;
  };
  check();
  const StatusMemoScope memo;
  must(recall_directory_listing(at("d")));
  check();
  // What the kept listing does not name is no file for the rest of the sync; a directory never listed is looked at.
  write("d/later.jsonl", "");
  write("e/other.jsonl", "");
  EXPECT_FALSE(recall_is_regular_file(at("d/later.jsonl")));
  EXPECT_TRUE(recall_is_regular_file(at("e/other.jsonl")));
}

TEST_F(MemoLooks, ListEntriesInTheOrderOfTheirBytes) {
  // Names that share their first eight bytes, that end within them, and that hold bytes past ASCII.
  std::vector<std::string> names = {"b",         "abcdefgh", "abcdefgha", "abcdefg",   "abcdefgh\xc3\xa9",
                                    "\xc3\xa9",  "Z",        "abcdefgi",  "ab",        "a",
                                    "abcdefghZ", "\x7f",     "abcdefgg",  "abcdefghaa"};
  for (const auto& name : names) write("d/" + name, "");
  const auto listing = must(recall_directory_listing(at("d")));
  std::vector<std::string> listed;
  for (const ListedEntry& entry : listing->entries) {
    listed.emplace_back(entry.name);
    EXPECT_EQ(entry.path, at("d/" + listed.back()));
  }
  std::ranges::sort(names, [](std::string_view a, std::string_view b) { return a.compare(b) < 0; });
  EXPECT_EQ(listed, names);
  for (const auto& name : names) EXPECT_NE(listing->find(name), nullptr) << name;
}

}  // namespace
}  // namespace zarvick
