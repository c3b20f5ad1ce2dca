/*
 * Tests the directory walks that collect files by name, and the read snapshots of a provider's
 * database, against real files in a temporary directory. The filter table needs no files. The walk
 * tests build a tree with create and link, walk from the root "r" and compare sorted paths, with
 * and without a memo in scope. The snapshot tests reuse the same fixture and write to a database
 * while a reader has it open.
 */
#include "transcript/walk.h"

#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "base/sweep_control.h"
#include "base/text.h"
#include "transcript/provider_snapshot.h"
#include "transcript/status_memo.h"
#include "transcript/transcript_test.h"

namespace zarvick {
namespace {

constexpr NameFilter JSONL{.extension = "jsonl"};

bool ends_in_json(std::string_view path) { return path.ends_with(".json"); }

TEST(NameFilters, PassANameOfThePrefixAndExactlyTheExtension) {
  constexpr NameFilter ROLLOUTS{"rollout-", "jsonl"};
  // Only the last component is judged, after a trailing "/" or "/." is dropped, so "rollout-a" as
  // a directory doesn't help. The extension is what follows the last dot: "a.tar.gz" has "gz" and
  // can't match "tar.gz". Bytes that aren't UTF-8 refuse a name, but not a directory above it.
  const std::tuple<NameFilter, std::string_view, bool> CASES[] = {
      {ROLLOUTS, "/h/s/rollout-1.jsonl", true},
      {ROLLOUTS, "rollout-.jsonl", true},
      {ROLLOUTS, "/h/s/rollout-1.jsonl/", true},
      {ROLLOUTS, "/h/s/rollout-1.jsonl/.", true},
      {ROLLOUTS, "/h/rollout-a/x.jsonl", false},
      {ROLLOUTS, "/h/s/rollout-1.xjsonl", false},
      {ROLLOUTS, "/h/s/rollout-1.jsonl.zst", false},
      {ROLLOUTS, "/h/s/rollout.jsonl", false},
      {JSONL, "/h/.jsonl", false},
      {JSONL, ".jsonl", false},
      {JSONL, "a.jsonl", true},
      {JSONL, "/h/jsonl", false},
      {JSONL, "/h/a.b.jsonl", true},
      {JSONL, "/h/\xC3\xA9t\xC3\xA9.jsonl", true},
      {JSONL, "/h/\xFF.jsonl", false},
      {JSONL, "/h/\xFF/a.jsonl", true},
      {JSONL, "/h/..", false},
      {{"", "tar.gz"}, "/h/a.tar.gz", false},
      {{"", ""}, "/h/a.", true},
      {{"", ""}, "/h/a", false},
  };
  for (const auto& [names, path, passes] : CASES) EXPECT_EQ(names.passes(path), passes) << path;
}

class Walks : public TranscriptTest {
 protected:
  void create(std::initializer_list<std::string_view> files) const {
    for (const std::string_view file : files) write(file, "");
  }

  // The target is made absolute under the test's directory and need not exist, which allows
  // dangling links.
  void link(std::string_view name, std::string_view target) const {
    ASSERT_EQ(symlink(at(target).c_str(), at(name).c_str()), 0);
  }

  /// The files of the root "r" that these entries select, without the root.
  std::string list(PathFilter entries = std::nullopt) const {
    // Entries are relative to the test's directory, not to "r". No filter selects the whole root,
    // while an empty list selects nothing.
    if (entries) std::ranges::for_each(*entries, [&](std::string& entry) { entry = at(entry); });
    return replace_all(join(must(collect_selected_files(at("r"), JSONL, entries)), " "), at("r/"), "");
  }
};

TEST_F(Walks, FollowLinksButNoLoopAndSortByComponent) {
  // Nothing has been created yet: a missing root gives an empty list, not an error.
  EXPECT_EQ(list(), "");
  create({"r/a-b.jsonl", "r/a.jsonl", "r/a/b.jsonl", "r/.jsonl", "r/c.jsonl.zst", "r/\xff.jsonl", "away/d.jsonl"});
  link("r/a/loop", "r");
  link("r/linked", "away");
  link("r/dangling.jsonl", "missing");
  // Plain byte order would put "a-b.jsonl" first, as '-' sorts before '/'. By component, "a" comes
  // before "a-b.jsonl". The dangling link is listed by its name alone.
  EXPECT_EQ(list(), "a/b.jsonl a-b.jsonl a.jsonl dangling.jsonl linked/d.jsonl");

  const SweepControlScope cancelled({.cancel_hook = [] { return true; }});
  EXPECT_TRUE(collect_matching_files_sorted(at("r"), JSONL).error().is(ErrorKind::Cancelled));
}

TEST_F(Walks, EntriesNarrowARoot) {
  create({"r/p/S.jsonl", "r/p/S/subagents/a.jsonl", "r/p/S/other/b.jsonl", "r/p/T.jsonl", "r/pq/U.jsonl"});
  // A file entry selects itself, and a missing one nothing. "subagents" also brings S.jsonl, the
  // file named after the directory above it. "index.json" selects the matching files beside it but
  // none deeper. "." lies above the root and selects all of it, with T.jsonl still listed once.
  const std::pair<Paths, std::string> cases[] = {
      {{"r/p/T.jsonl", "r/p/gone.jsonl"}, "p/T.jsonl"},
      {{"r/pq"}, "pq/U.jsonl"},
      {{"r/p/S/subagents"}, "p/S/subagents/a.jsonl p/S.jsonl"},
      {{"r/p/index.json"}, "p/S.jsonl p/T.jsonl"},
      {{"elsewhere"}, ""},
      {{}, ""},
      {{"r/p/T.jsonl", "."}, "p/S/other/b.jsonl p/S/subagents/a.jsonl p/S.jsonl p/T.jsonl pq/U.jsonl"},
  };
  for (const auto& [entries, expected] : cases) EXPECT_EQ(list(entries), expected);

  EXPECT_EQ(collect_named_files_above_entries(Paths{at("r/p/S/subagents")}, at("r"), "T.jsonl"),
            Paths{at("r/p/T.jsonl")});
}

TEST_F(Walks, InsideAMemoEveryFilterSeesTheFirstWalkOfARoot) {
  create({"r/a.jsonl", "r/a.json", "r/d/b.jsonl", "r/d/b.meta.json", "away/c.jsonl"});
  link("r/d/loop", "r");
  link("r/linked", "away");
  const auto walks = [&] {
    // One predicate is a std::function and the other a plain function, so both kinds of callable
    // are covered.
    const std::function<bool(std::string_view)> ends_in_meta = [](std::string_view path) {
      return path.ends_with(".meta.json");
    };
    return std::vector{must(collect_matching_files_sorted(at("r"), JSONL)),
                       must(collect_matching_files_sorted(at("r"), {.extension = "json"})),
                       must(collect_matching_files_sorted(at("r"), {.prefix = "b", .extension = "jsonl"})),
                       must(collect_files_sorted(at("r"), ends_in_json)),
                       must(collect_files_sorted(at("r"), ends_in_meta)),
                       must(collect_matching_files_sorted(at("r/d"), JSONL)),
                       must(recall_matching_files_sorted(at("r"), {.extension = "json"}))->copied()};
  };
  // This baseline must be taken before the memo exists, since both later runs are compared with
  // it.
  const auto unmemoized = walks();
  ASSERT_EQ(unmemoized[0], (Paths{at("r/a.jsonl"), at("r/d/b.jsonl"), at("r/linked/c.jsonl")}));

  const StatusMemoScope memo;
  EXPECT_EQ(walks(), unmemoized);
  // A file that comes after the first walk waits for the next sync's, as do all its decisions.
  create({"r/later.jsonl", "r/d/later.json"});
  EXPECT_EQ(walks(), unmemoized);
}

TEST_F(Walks, KeptFilesOutliveTheMemoAndJoinARootThatEndsInASeparator) {
  create({"r/a.jsonl", "r/d/b.jsonl"});
  const Paths expected{at("r/a.jsonl"), at("r/d/b.jsonl")};
  // The separator at the root's end must not be doubled in the joined paths.
  EXPECT_EQ(must(collect_matching_files_sorted(at("r") + "/", JSONL)), expected);
  SharedPaths kept;
  {
    const StatusMemoScope memo;
    kept = must(recall_matching_files_sorted(at("r") + "/", JSONL));
  }
  // The paths are views into the listings, which the found files hold beyond the memo.
  EXPECT_EQ(kept->copied(), expected);
}

using ProviderSnapshots = Walks;

TEST_F(ProviderSnapshots, SeeOneStateOfADatabaseUnderTheSourcesRoots) {
  // "rooted" begins with the text "root", so a check by string prefix would wrongly accept it.
  create({"root/a.db", "rooted/b.db"});
  link("root/out.db", "rooted/b.db");
  auto writer = must(sql::Connection::open(at("root/a.db"), {.access = sql::Access::ReadWrite}));
  // With a write-ahead log the writer can commit while a reader holds its snapshot.
  must(writer.execute_script("PRAGMA journal_mode = WAL; CREATE TABLE t (x)"));

  const SourceDescriptor source{.source = "mine"};
  ProviderRoots roots{.plugins = {{"mine", {.roots = {at("missing"), at("root")}}}}};
  const auto count_after_a_write = [&](std::string_view database) {
    return with_provider_read_snapshot(source, at(database), roots, [&](sql::Connection& reader) {
      // The insert commits inside the callback, before the count. A result of 0 shows that the
      // reader's state was fixed before the callback ran.
      must(writer.execute("INSERT INTO t VALUES (1)"));
      return reader.one<int64_t>("SELECT count(*) FROM t");
    });
  };
  EXPECT_EQ(must(count_after_a_write("root/a.db")), 0);
  EXPECT_TRUE(count_after_a_write("root/missing.db").error().is(ErrorKind::NotFound));
  for (const char* outside : {"rooted/b.db", "root/out.db", "root/../rooted/b.db"}) {
    EXPECT_EQ(error_of(count_after_a_write(outside)),
              "SESSION_SOURCE_MISMATCH: catalog locator does not belong to the mine provider root");
  }
  // The root's error takes precedence, even for the database that was read above.
  roots.plugins["mine"].root_error = "refused";
  EXPECT_EQ(error_of(count_after_a_write("root/a.db")), "refused");
}

}  // namespace
}  // namespace zarvick
