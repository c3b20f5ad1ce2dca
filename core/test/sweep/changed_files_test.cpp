#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>

#include "base/file.h"
#include "ingest/sync_state.h"
#include "source/connector.h"
#include "source/sweep.h"
#include "support/test_store.h"
#include "sweep/fingerprint.h"
#include "sweep/swept_inventory.h"
#include "sweep/sync.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

/// What a sweep or a discovery was handed: "all" for no filter, else the filtered files' names.
using Seen = std::vector<std::string>;

std::string shown(const PathFilter& filter) {
  if (!filter) return "all";
  std::vector<std::string> names;
  for (const auto& path : *filter) names.emplace_back(file_name(path).value_or(path));
  std::ranges::sort(names);
  return join(names, " ");
}

/// What the two sources do in the running test: "gamma" is handed its changed files, "delta" is not.
struct ChangedScript {
  std::vector<std::string> files;
  std::string delta_stamp = "1";
  std::string settings = "s1";
  bool pending = false;
  bool delta_pending = false;
  bool delta_has_problem = false;
  Seen swept;
  Seen discovered;
  Seen delta_swept;
} changed_script;

class GammaConnector : public SourceConnector {
 public:
  std::string_view source_name() const override { return "gamma"; }

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t>) override {
    // The fingerprint takes the inventory without a filter; only discovery's look is of interest.
    if (context.path_filter || !inventory_) changed_script.discovered.push_back(shown(context.path_filter));
    Candidates candidates;
    for (const auto& file : changed_script.files) {
      if (context.path_filter && std::ranges::find(*context.path_filter, file) == context.path_filter->end()) continue;
      const auto status = recall_transcript_status(file);
      if (status) candidates.push_back({.locator = file, .stamp = file_source_stamp(*status), .source = "gamma"});
    }
    return candidates;
  }

  Result<Candidates> inventory_candidates(const ProviderContext& context) override {
    inventory_ = true;
    auto candidates = discover_candidates(context, std::nullopt);
    inventory_ = false;
    return candidates;
  }

  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext&, sql::Connection*,
                                                     const DiscoveryCandidate&) override {
    return std::nullopt;
  }

 private:
  bool inventory_ = false;
};

constexpr SweepPhase GAMMA_PHASES[] = {{"gamma", "gamma", [](SweepContext& context) -> Result<uint64_t> {
                                          changed_script.swept.push_back(shown(context.path_filter));
                                          return 0;
                                        }}};
constexpr SweepPhase DELTA_PHASES[] = {{"delta", "delta", [](SweepContext& context) -> Result<uint64_t> {
                                          changed_script.delta_swept.push_back(shown(context.path_filter));
                                          if (changed_script.delta_has_problem) context.problems.add();
                                          return 0;
                                        }}};
constexpr SweepHooks GAMMA_HOOKS{
    .phases = GAMMA_PHASES,
    .settings_fingerprint = [] { return changed_script.settings; },
    .has_pending_work = [](const SyncState&) { return changed_script.pending; },
    .sweeps_changed_files = true,
};
constexpr SweepHooks DELTA_HOOKS{
    .phases = DELTA_PHASES,
    .extra_inventory =
        [](const ProviderRoots&) {
          return std::vector<InventoryRecord>(1, {"delta", changed_script.delta_stamp});
        },
    .has_pending_work = [](const SyncState&) { return changed_script.delta_pending; },
};
constexpr SourceDescriptor GAMMA{.source = "gamma", .connector = make_connector<GammaConnector>, .sweep = &GAMMA_HOOKS};
constexpr SourceDescriptor DELTA{.source = "delta", .sweep = &DELTA_HOOKS};
constexpr const SourceDescriptor* CHANGED_SOURCES[] = {&GAMMA, &DELTA};

struct HandedFiles : TestStore {
  std::string record = swept_inventory_path(path);
  /// The files that a test writes are then as old as a look an hour later finds them.
  const LaterLookScope later_look{int64_t{3600} * 1'000'000'000};

  void SetUp() override {
    changed_script = {};
    for (const auto name : {"a.jsonl", "b.jsonl", "c.jsonl"}) {
      changed_script.files.push_back(path_of(name));
      must(write_file(changed_script.files.back(), "{}\n"));
    }
    sync();  // A first sync sweeps every file, and saves what it found.
    changed_script.swept.clear();
    changed_script.discovered.clear();
    changed_script.delta_swept.clear();
  }

  void sync() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    must(run_locked_sync(CHANGED_SOURCES, path, {}));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
  }

  void append_to(std::string_view name) {
    const std::string file = path_of(name);
    must(write_file(file, must(read_file(file)) + "{}\n"));
  }

  /// Dates the file this many seconds past the clock, as a file rewritten within the look's tick on a clock ahead of
  /// the machine's may show it.
  void date_ahead(std::string_view name, time_t seconds) {
    const timespec later = {.tv_sec = time(nullptr) + seconds, .tv_nsec = 0};
    const timespec times[] = {later, later};
    ASSERT_EQ(utimensat(AT_FDCWD, path_of(name).c_str(), times, 0), 0);
  }

  /// What gamma's sweep and discovery were handed by one sync after the change: "{sweep} / {discovery}".
  std::string handed_after(const std::function<void()>& change) {
    change();
    changed_script.swept.clear();
    changed_script.discovered.clear();
    sync();
    return fmt::format("{} / {}", join(changed_script.swept, ","), join(changed_script.discovered, ","));
  }
};

TEST_F(HandedFiles, ASourceIsHandedOnlyItsFilesThatChanged) {
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "b.jsonl / b.jsonl");
  // The other source's part is unchanged, so it is passed over as before.
  EXPECT_TRUE(changed_script.delta_swept.empty());
  // A sweep that ran so records what it found, for the next.
  EXPECT_EQ(handed_after([&] {
              append_to("a.jsonl");
              append_to("c.jsonl");
            }),
            "a.jsonl c.jsonl / a.jsonl c.jsonl");
  EXPECT_EQ(handed_after([&] {
              changed_script.files.push_back(path_of("d.jsonl"));
              must(write_file(changed_script.files.back(), "{}\n"));
            }),
            "d.jsonl / d.jsonl");
  // A source that runs beside it is swept and discovered whole, on its own.
  EXPECT_EQ(handed_after([&] {
              append_to("a.jsonl");
              changed_script.delta_stamp = "2";
            }),
            "a.jsonl / a.jsonl");
  EXPECT_EQ(changed_script.delta_swept, Seen{"all"});
  // Nothing changed: nothing runs.
  EXPECT_EQ(handed_after([] {}), " / ");
}

TEST_F(HandedFiles, AFileDatedPastTheLookCountsAsChangedUntilASyncHasSeenItUnchanged) {
  date_ahead("a.jsonl", 2 * 3600);
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "a.jsonl b.jsonl / a.jsonl b.jsonl");
  // Neither its records nor its identity changed since: its source decides it once more, and then no more.
  EXPECT_EQ(handed_after([&] { append_to("c.jsonl"); }), "a.jsonl c.jsonl / a.jsonl c.jsonl");
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "b.jsonl / b.jsonl");
  EXPECT_EQ(handed_after([&] { append_to("c.jsonl"); }), "c.jsonl / c.jsonl");
  // Dated again, it is recent again, for as long.
  date_ahead("a.jsonl", 3 * 3600);
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "a.jsonl b.jsonl / a.jsonl b.jsonl");
  EXPECT_EQ(handed_after([&] { append_to("c.jsonl"); }), "a.jsonl c.jsonl / a.jsonl c.jsonl");
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "b.jsonl / b.jsonl");
  // Nothing changed: nothing runs.
  EXPECT_EQ(handed_after([] {}), " / ");
}

TEST_F(HandedFiles, ASyncThatFindsNothingElseChangedDecidesAFileDatedPastTheLookOnceMore) {
  date_ahead("a.jsonl", 2 * 3600);
  date_ahead("c.jsonl", 2 * 3600);
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "a.jsonl b.jsonl c.jsonl / a.jsonl b.jsonl c.jsonl");
  // The sync that finds the files as the last one did runs for them alone, and leaves the other source passed over.
  changed_script.delta_swept.clear();
  EXPECT_EQ(handed_after([] {}), "a.jsonl c.jsonl / a.jsonl c.jsonl");
  EXPECT_TRUE(changed_script.delta_swept.empty());
  // Seen unchanged since, they are passed over by a sync that has a change, and by one that has none.
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "b.jsonl / b.jsonl");
  EXPECT_EQ(handed_after([] {}), " / ");
  // Dated again, the file is decided twice again, the second time at a sync with nothing else to do.
  date_ahead("c.jsonl", 3 * 3600);
  EXPECT_EQ(handed_after([] {}), "c.jsonl / c.jsonl");
  EXPECT_EQ(handed_after([] {}), "c.jsonl / c.jsonl");
  EXPECT_EQ(handed_after([&] { append_to("a.jsonl"); }), "a.jsonl / a.jsonl");
}

TEST_F(HandedFiles, ASourceIsSweptWholeWhenItsRecordCannotVouchForTheRest) {
  const std::string saved = must(read_file(record));
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"a file went",
       [&] {
         must(remove_file(changed_script.files.back()));
         changed_script.files.pop_back();
       }},
      {"another writer changed the store",
       [&] { run("INSERT INTO sessions (source, session_id) VALUES ('gamma', 'elsewhere')"); }},
      // Neither moves the change feed.
      {"another writer changed the cursors",
       [&] { run("INSERT INTO transcript_cursors (source, locator, updated_ms) VALUES ('gamma', '/elsewhere', 1)"); }},
      {"another writer changed the continuity evidence",
       [&] {
         run("INSERT INTO session_continuity_evidence (source, locator, session_id, updated_ms) "
             "VALUES ('gamma', '/elsewhere', 'e', 1)");
       }},
      {"the record is missing", [&] { must(remove_file(record)); }},
      {"the record is damaged",
       [&] {
         std::string bytes = must(read_file(record));
         bytes[bytes.size() / 2] ^= 1;
         must(write_file(record, bytes));
       }},
      {"the record is cut short", [&] { must(write_file(record, must(read_file(record)).substr(0, 40))); }},
      {"the record is of an earlier sweep than the marker's", [&] { must(write_file(record, saved)); }},
      {"work is pending", [&] { changed_script.pending = true; }},
      {"the settings changed", [&] { changed_script.settings = "s2"; }},
  };
  bool first = true;
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // Each case but the first starts from a record that a filtered sweep has just left, after the whole sweep of the
    // case before ended clean.
    if (!first) {
      ASSERT_EQ(handed_after([&] { append_to("a.jsonl"); }), "a.jsonl / a.jsonl");
    }
    first = false;
    EXPECT_EQ(handed_after([&] {
                append_to("b.jsonl");
                change();
              }),
              "all / all");
    changed_script.pending = false;
  }
}

TEST_F(HandedFiles, WorkPendingInAnotherSourceCostsThatSourceAlone) {
  changed_script.delta_pending = true;
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "b.jsonl / b.jsonl");
  EXPECT_EQ(changed_script.delta_swept, Seen{"all"});
  // With nothing changed the sync still runs, for the pending work alone.
  changed_script.delta_swept.clear();
  EXPECT_EQ(handed_after([] {}), " / ");
  EXPECT_EQ(changed_script.delta_swept, Seen{"all"});
  changed_script.delta_pending = false;
  changed_script.delta_swept.clear();
  EXPECT_EQ(handed_after([] {}), " / ");
  EXPECT_TRUE(changed_script.delta_swept.empty());
}

TEST_F(HandedFiles, TheRecordIsSavedOnlyWithACleanMarker) {
  const std::string saved = must(read_file(record));
  changed_script.delta_stamp = "2";
  changed_script.delta_has_problem = true;
  EXPECT_EQ(handed_after([&] { append_to("b.jsonl"); }), "b.jsonl / b.jsonl");
  EXPECT_EQ(must(read_file(record)), saved);
  // That sweep left every source to the next, which sweeps them whole.
  changed_script.delta_has_problem = false;
  EXPECT_EQ(handed_after([] {}), "all / all");
  EXPECT_NE(must(read_file(record)), saved);
  EXPECT_EQ(handed_after([&] { append_to("c.jsonl"); }), "c.jsonl / c.jsonl");
}

/// A fingerprint's files of one source, each with the digest given.
InventoryFiles files_of(std::initializer_list<std::pair<std::string_view, uint64_t>> files) {
  InventoryFiles inventory;
  for (const auto& [locator, digest] : files) inventory.add(locator, digest);
  inventory.settle();
  return inventory;
}

std::vector<InventoryPair> pairs_of(const InventoryFiles& files) {
  std::vector<InventoryPair> pairs;
  for (const auto& file : files.files()) pairs.push_back(file.pair);
  return pairs;
}

TEST(SweptInventory, NamesTheFilesWhosePairsAreNewOrDiffer) {
  // "/b" has a record and an identity.
  const auto then = pairs_of(files_of({{"/a", 1}, {"/b", 1}, {"/c", 3}, {"/b", 1}}));
  const auto changed = [&](InventoryFiles now) {
    const auto files = changed_files(now, then);
    if (!files) return std::string("gone");
    auto sorted = *files;
    std::ranges::sort(sorted);
    return join(sorted, " ");
  };
  EXPECT_EQ(changed(files_of({{"/c", 3}, {"/a", 1}, {"/b", 2}})), "");
  EXPECT_EQ(changed(files_of({{"/a", 1}, {"/b", 5}, {"/c", 3}})), "/b");
  EXPECT_EQ(changed(files_of({{"/a", 1}, {"/b", 2}, {"/c", 3}, {"/d", 4}})), "/d");
  // A file's record and its identity are one pair, which a change of either changes.
  EXPECT_EQ(changed(files_of({{"/a", 1}, {"/b", 1}, {"/b", 4}, {"/c", 3}})), "/b");
  EXPECT_EQ(changed(files_of({{"/a", 1}, {"/b", 2}})), "gone");
  EXPECT_EQ(changed(files_of({{"/a", 1}, {"/b", 2}, {"/d", 3}})), "gone");
}

TEST(SweptInventory, SettlesManyFilesInKeyOrder) {
  InventoryFiles files;
  std::vector<std::string> paths;
  for (int index = 0; index < 5000; ++index) paths.push_back(fmt::format("/projects/p{}/{}.jsonl", index % 7, index));
  for (const auto& path : paths) files.add(path, 1);
  for (const auto& path : paths) files.add(path, 2);
  files.settle();
  ASSERT_EQ(files.files().size(), paths.size());
  const auto key = [](const InventoryFiles::File& file) { return file.pair.key; };
  EXPECT_TRUE(std::ranges::is_sorted(files.files(), {}, key));
  EXPECT_EQ(std::ranges::adjacent_find(files.files(), {}, key), files.files().end());
  EXPECT_TRUE(std::ranges::all_of(files.files(), [](const auto& file) { return file.pair.digest == 3; }));
}

TEST(SweptInventory, KeepsABorrowedLocatorPastItsSettling) {
  InventoryFiles files;
  std::string identity_only = "/only-an-identity";
  std::string record_too = "/a-record-too";
  files.add_borrowed(identity_only, recalled_path_hash(identity_only), 1);
  files.add_borrowed(record_too, recalled_path_hash(record_too), 2);
  files.add(record_too, 4);
  files.settle();
  identity_only.assign(identity_only.size(), 'x');
  record_too.assign(record_too.size(), 'x');
  std::vector<std::string> locators;
  for (const auto& file : files.files()) locators.emplace_back(file.locator);
  std::ranges::sort(locators);
  EXPECT_EQ(locators, (std::vector<std::string>{"/a-record-too", "/only-an-identity"}));
  EXPECT_EQ(files.files().size(), 2u);
}

TEST(SweptInventory, ReadsBackWhatItWrote) {
  TemporaryStore store;
  store.run(
      "INSERT INTO transcript_cursors (source, locator, updated_ms) VALUES ('gamma', '/a', 1), ('other', '/o', 1)");
  const std::string path = swept_inventory_path(store.path);
  EXPECT_EQ(file_name(path).value_or(""), "store.db.sync-inventory");
  EXPECT_FALSE(read_swept_inventory(path));

  SourceFingerprint fingerprint{.parts = {{"gamma", "g/s/1:2:3"}, {"other", "g//0:0:0"}}};
  fingerprint.files.emplace("gamma", files_of({{"/a", 1}, {"/b", 2}}));
  must(write_swept_inventory(path, fingerprint, store.store));
  const auto read = read_swept_inventory(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->sources.size(), 1u);
  EXPECT_EQ(read->sources.at("gamma").part, "g/s/1:2:3");
  EXPECT_EQ(read->rows, (UnfollowedRows{.cursors = 2, .continuity_evidence = 0}));
  EXPECT_EQ(read->sources.at("gamma").pairs, pairs_of(fingerprint.files.at("gamma")));
  EXPECT_FALSE(path_exists(path + ".tmp"));
  // A record of the format before, whose keys were taken otherwise, says nothing.
  std::string bytes = must(read_file(path));
  bytes.replace(bytes.find("inventory 2\n"), 12, "inventory 1\n");
  must(write_file(path, bytes));
  EXPECT_FALSE(read_swept_inventory(path));
}

}  // namespace
}  // namespace zarvick
