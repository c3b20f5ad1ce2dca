#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/file.h"
#include "source/connector.h"
#include "source/roots.h"
#include "source/sweep.h"
#include "source/table.h"
#include "support/test_store.h"
#include "sweep/fingerprint.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

/// What the connectors of the running test list and do.
struct AsideScript {
  std::string directory;
  std::vector<std::string> alpha_files;
  std::vector<std::string> beta_files;
  std::vector<std::string> gamma_files;
  bool beta_fails = false;
  bool beta_throws = false;
  /// The thread that took each source's inventory.
  std::map<std::string, std::thread::id, std::less<>> threads;
  std::shared_ptr<const DirectoryListing> alpha_listing;
} aside_script;
std::mutex aside_mutex;

Result<Candidates> stamped_aside(std::string_view source, const std::vector<std::string>& files) {
  Candidates candidates;
  for (const auto& file : files) {
    const auto status = recall_transcript_status(file);
    if (status)
      candidates.push_back({.locator = file, .stamp = file_source_stamp(*status), .source = std::string(source)});
  }
  return candidates;
}

template <const char* NAME>
class AsideConnector : public SourceConnector {
 public:
  std::string_view source_name() const override { return NAME; }

  Result<Candidates> discover_candidates(const ProviderContext&, std::optional<size_t>) override {
    {
      const std::lock_guard lock(aside_mutex);
      aside_script.threads[NAME] = std::this_thread::get_id();
    }
    const std::string_view name = NAME;
    if (name == "alpha") {
      // Through the directory's listing, which the calling thread's memo is to keep.
      aside_script.alpha_listing = TRY(recall_directory_listing(aside_script.directory));
      return stamped_aside(name, aside_script.alpha_files);
    }
    if (name == "beta") {
      if (aside_script.beta_throws) throw std::runtime_error("beta");
      if (aside_script.beta_fails) return fail("beta cannot list");
      return stamped_aside(name, aside_script.beta_files);
    }
    if (name == "gamma") return stamped_aside(name, aside_script.gamma_files);
    return Candidates();
  }

  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext&, sql::Connection*,
                                                     const DiscoveryCandidate&) override {
    return std::nullopt;
  }
};

constexpr char ASIDE_ALEPH_NAME[] = "aleph";
constexpr char ASIDE_ALPHA_NAME[] = "alpha";
constexpr char ASIDE_BETA_NAME[] = "beta";
constexpr char ASIDE_GAMMA_NAME[] = "gamma";
constexpr char ASIDE_EPSILON_NAME[] = "epsilon";
constexpr SweepHooks ASIDE_FILE_HOOKS{.sweeps_changed_files = true};
constexpr SweepHooks ASIDE_PLAIN_HOOKS{};
/// The first source that walks files, whose inventory the calling thread takes itself; it has none.
constexpr SourceDescriptor ASIDE_ALEPH{
    .source = "aleph", .connector = make_connector<AsideConnector<ASIDE_ALEPH_NAME>>, .sweep = &ASIDE_FILE_HOOKS};
constexpr SourceDescriptor ASIDE_ALPHA{
    .source = "alpha", .connector = make_connector<AsideConnector<ASIDE_ALPHA_NAME>>, .sweep = &ASIDE_FILE_HOOKS};
constexpr SourceDescriptor ASIDE_BETA{
    .source = "beta", .connector = make_connector<AsideConnector<ASIDE_BETA_NAME>>, .sweep = &ASIDE_FILE_HOOKS};
constexpr SourceDescriptor ASIDE_GAMMA{
    .source = "gamma", .connector = make_connector<AsideConnector<ASIDE_GAMMA_NAME>>, .sweep = &ASIDE_PLAIN_HOOKS};
constexpr const SourceDescriptor* ASIDE_SOURCES[] = {&ASIDE_ALEPH, &ASIDE_ALPHA, &ASIDE_BETA, &ASIDE_GAMMA};
/// A source that walks files under the roots that a test gives it.
constexpr SourceDescriptor ASIDE_EPSILON{
    .source = "epsilon", .connector = make_connector<AsideConnector<ASIDE_EPSILON_NAME>>, .sweep = &ASIDE_FILE_HOOKS};
constexpr const SourceDescriptor* ROOTED_SOURCES[] = {&ASIDE_ALEPH, &ASIDE_EPSILON};

/// All that a fingerprint answers, and the statuses that the memo holds after it: path, inode and askers.
struct TakenInventory {
  std::string text;
  std::map<std::string, std::string, std::less<>> parts;
  /// Key, digest, the pair to record (which tells a recent file) and locator.
  std::map<std::string, std::vector<std::tuple<uint64_t, uint64_t, uint64_t, std::string>>> files;
  std::map<std::string, std::pair<uint64_t, Askers>> statuses;

  bool operator==(const TakenInventory&) const = default;
};

struct InventoriesAside : TestStore {
  const ProviderRoots roots{};

  void SetUp() override {
    aside_script = {};
    aside_script.directory = path_of("alpha");
    must(create_directories(aside_script.directory));
    const auto add = [&](std::vector<std::string>& files, std::string path) {
      must(write_file(path, "{}\n"));
      files.push_back(std::move(path));
    };
    for (const auto* name : {"a1.jsonl", "a2.jsonl", "a3.jsonl", "a4.jsonl", "a5.jsonl"}) {
      add(aside_script.alpha_files, join_path(aside_script.directory, name));
    }
    add(aside_script.beta_files, path_of("b1.jsonl"));
    add(aside_script.gamma_files, path_of("g1.jsonl"));
    // One file that two sources taken aside ask for, and one that a source aside and one in turn ask for.
    add(aside_script.alpha_files, path_of("shared.jsonl"));
    aside_script.beta_files.push_back(aside_script.alpha_files.back());
    aside_script.gamma_files.push_back(aside_script.alpha_files[2]);
  }

  Result<SourceFingerprint> fingerprint() {
    const ProviderContext context{roots, store};
    return catalog_source_fingerprint(ASIDE_SOURCES, context, builtin_source_connectors(ASIDE_SOURCES));
  }

  /// Inside a memo of its own, as a sync takes it, which has looked at one of alpha's files already.
  TakenInventory take() {
    const StatusMemoScope memo;
    must(recall_transcript_status(aside_script.alpha_files[1]));
    const SourceFingerprint fingerprint = must(this->fingerprint());
    TakenInventory taken{.text = fingerprint.text, .parts = {fingerprint.parts.begin(), fingerprint.parts.end()}};
    for (const auto& [source, files] : fingerprint.files) {
      for (const auto& file : files.files()) {
        taken.files[source].emplace_back(file.pair.key, file.pair.digest, files.recorded_pair(file).digest,
                                         std::string(file.locator));
      }
    }
    visit_recalled_statuses([&](std::string_view path, uint64_t, const FileStat& status, Askers askers) {
      taken.statuses.emplace(std::string(path), std::pair{status.inode, askers});
    });
    // The listing that alpha's thread took is the one that the rest of the sync is answered from.
    EXPECT_EQ(must(recall_directory_listing(aside_script.directory)), aside_script.alpha_listing);
    return taken;
  }
};

TEST_F(InventoriesAside, GiveWhatTheyGiveInTurn) {
  // With the files just written, which are recent, and with a look late enough that none is.
  for (const int64_t delay_ns : {int64_t{0}, 10 * RECENT_FILE_NS}) {
    SCOPED_TRACE(delay_ns);
    const LaterLookScope later(delay_ns);
    TakenInventory in_turn;
    {
      const InventoriesInTurnScope serial;
      in_turn = take();
    }
    const auto test_thread = std::this_thread::get_id();
    EXPECT_EQ(aside_script.threads.at("alpha"), test_thread);
    EXPECT_EQ(aside_script.threads.at("beta"), test_thread);

    const TakenInventory aside = take();
    EXPECT_EQ(aside_script.threads.at("aleph"), test_thread);
    EXPECT_NE(aside_script.threads.at("alpha"), test_thread);
    EXPECT_NE(aside_script.threads.at("beta"), test_thread);
    EXPECT_NE(aside_script.threads.at("alpha"), aside_script.threads.at("beta"));
    EXPECT_EQ(aside_script.threads.at("gamma"), test_thread);

    EXPECT_EQ(aside, in_turn);
    // Each source's files: its own, and the one they share.
    EXPECT_EQ(aside.files.at("alpha").size(), 6u);
    EXPECT_EQ(aside.files.at("beta").size(), 2u);
    EXPECT_FALSE(aside.files.contains("gamma"));
    const auto recent = [&](const auto& file) { return std::get<1>(file) != std::get<2>(file); };
    EXPECT_EQ(std::ranges::count_if(aside.files.at("alpha"), recent), delay_ns == 0 ? 6 : 0);
    ASSERT_EQ(aside.statuses.size(), 8u);
    EXPECT_EQ(aside.statuses.at(path_of("shared.jsonl")).second, asker_bit(1) | asker_bit(2));
    EXPECT_EQ(aside.statuses.at(aside_script.alpha_files[2]).second, asker_bit(1) | asker_bit(3));
    EXPECT_EQ(aside.statuses.at(aside_script.alpha_files[1]).second, asker_bit(1));
    EXPECT_EQ(aside.statuses.at(path_of("b1.jsonl")).second, asker_bit(2));
    EXPECT_EQ(aside.statuses.at(path_of("g1.jsonl")).second, asker_bit(3));
    EXPECT_EQ(aside.statuses.at(aside_script.alpha_files.front()).second, asker_bit(1));
  }
}

TEST_F(InventoriesAside, FailWithTheConnectorThatFails) {
  aside_script.beta_fails = true;
  const StatusMemoScope memo;
  const auto fingerprint = this->fingerprint();
  ASSERT_FALSE(fingerprint);
  EXPECT_NE(fingerprint.error().text().find("beta cannot list"), std::string::npos);

  aside_script.beta_fails = false;
  aside_script.beta_throws = true;
  EXPECT_THROW(std::ignore = this->fingerprint(), std::runtime_error);
}

// A source whose roots are all absent has nothing to walk: its inventory is taken on the calling thread. One with a
// root that is there, or that names none, is taken on a thread of its own.
TEST_F(InventoriesAside, TakeASourceWithoutRootsOnTheCallingThread) {
  const std::string present = path_of("present");
  must(create_directories(present));
  const struct {
    std::vector<std::string> roots;
    bool aside;
  } cases[] = {{{}, true}, {{path_of("absent")}, false}, {{path_of("absent"), present}, true}, {{present}, true}};
  for (const auto& [epsilon_roots, aside] : cases) {
    ProviderRoots rooted;
    rooted.plugins["epsilon"].roots = epsilon_roots;
    const ProviderContext context{rooted, store};
    const StatusMemoScope memo;
    must(catalog_source_fingerprint(ROOTED_SOURCES, context, builtin_source_connectors(ROOTED_SOURCES)));
    EXPECT_EQ(aside_script.threads.at("epsilon") != std::this_thread::get_id(), aside) << epsilon_roots.size();
  }
}

}  // namespace
}  // namespace zarvick
