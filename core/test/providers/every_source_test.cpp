// What only a C++ host can ask of a source: path filters, cancellation, progress and the places to watch. Each test
// runs for every source, on a home that the JavaScript fixtures have seeded.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>

#include "base/environment.h"
#include "base/output.h"
#include "base/sweep_control.h"
#include "discover/run.h"
#include "hydrate/hydrate.h"
#include "ingest/sync_state.h"
#include "json/parse.h"
#include "providers/kit/plugin.h"
#include "providers/registry.h"
#include "source/sweep.h"
#include "source/table.h"
#include "support/store_content.h"
#include "support/test_store.h"
#include "sweep/driver.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

using Texts = std::vector<std::string>;

// Runs the seeding script with Node and takes from its JSON output the environment that points to
// the seeded home and the id of the session seeded for each source.
struct SeededHome {
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  Environment environment;
  json::Value session_ids;

  SeededHome() {
    // The script has to run in the environment of the process itself. The scope ends with the
    // constructor, before a fixture puts the seeded environment in its place.
    const EnvironmentScope inherited(copy_process_environment());
    const CommandOutput output =
        must(run_command({.arguments = {"node", SEED_HOME_SCRIPT}, .environment = {{"TMPDIR", directory.path()}}}));
    if (!output.succeeded()) throw std::runtime_error(output.err);
    const json::Value seeded = must(json::parse(output.out));
    Texts variables;
    for (const auto& variable : seeded["environment"].items()) variables.emplace_back(variable.string().value());
    environment = std::make_shared<const Texts>(std::move(variables));
    session_ids = seeded["sessionIds"];
  }
};

const SeededHome& seeded_home() {
  // Seeded on first use and then shared by all tests of the process. A test that alters the home
  // must put it back, as `take_away` does.
  static const SeededHome home;
  return home;
}

class EverySource : public TestStore, public testing::WithParamInterface<std::string_view> {
 protected:
  /// Something that a host asks for, on an open store and its path. Answers as `error_of` does.
  using Action = std::function<std::string(sql::Connection&, const std::string&)>;

  EverySource() { silence_sync_output(); }

  // Declared ahead of `roots`, because `default_provider_roots` is given no home and must find the
  // seeded environment already in force.
  const EnvironmentScope environment{seeded_home().environment};
  const SourceDescriptor* const source = find_source_descriptor(builtin_sources(), GetParam());
  // A table of one that borrows the address of the member `source`, so it is valid only as long as
  // the fixture.
  const SourceTable sources{&source, 1};
  const ProviderRoots roots = default_provider_roots(sources);
  const HydrationRequest request{.source = std::string(GetParam()),
                                 .session_id = std::string(seeded_home().session_ids[GetParam()].string().value())};

  const Action sync = [&](auto& target, const auto& file) {
    return error_of(run_sweep(sources, target, file, roots, true));
  };
  const Action discover = [&](auto& target, const auto&) {
    const auto report =
        discovery_run(sources, {roots, target}, {}, builtin_source_connectors(sources), DiscoveryForm::Discovery);
    return report ? "no error" : report.error().text();
  };
  // Works from the path of the store and leaves the open connection unused, which is why an action
  // is given both.
  const Action hydrate = [&](auto&, const auto& file) {
    return error_of(hydrate_session_locked(sources, file, request, roots));
  };

  /// Runs the source's own phases, and answers what the store then holds.
  std::string sweep(TemporaryStore& target, PathFilter filter) {
    // The state is loaded from beside the store and saved at the end, so a second call on the same
    // store goes on from the first.
    SyncState state = SyncState::load(sync_state_path(target.path), sources);
    const SweepScope scope;
    SweepProblems problems;
    SweepContext context{target.store, state, roots, scope, problems, std::move(filter)};
    for (const SweepPhase& phase : source->sweep->phases) must(phase.run(context));
    state.save();
    EXPECT_EQ(problems.count, 0u);
    return content_of(target.store);
  }

  /// The file or database in which the seeded session lives.
  std::string session_file() const {
    // Asks a discovery on a store of its own, so the test's store stays untouched. The file must
    // still be in its place, so this has to run before `take_away`.
    TemporaryStore other;
    EXPECT_EQ(discover(other.store, other.path), "no error");
    return must(other.store.one<std::string>("SELECT raw_path FROM sessions WHERE session_id = ?", request.session_id));
  }

  /// Takes a file out of the home for as long as the answer lives.
  auto take_away(const std::string& file) const {
    // There is one name to move to, so only one file can be away at a time. The caller must keep
    // the answer in a variable, or the file returns at once.
    const std::string aside = join_path(seeded_home().directory.path(), "aside");
    must(rename_file(file, aside));
    return OnExit([=] { EXPECT_TRUE(rename_file(aside, file)); });
  }

  /// Cancels the action at its first check, then at its second, and so on, each time on a copy of the store. It must
  /// say so, warn of nothing new, and leave a store that the next run completes.
  void expect_cancellable(const Action& action) {
    // An attempt copies the files of the store. The checkpoint first moves what is still in the
    // write-ahead log into the database itself.
    run("PRAGMA wal_checkpoint(TRUNCATE)");
    // A limit that is not reached, so this run counts the checks and gives the warnings and
    // content that the cancelled runs are measured against.
    const Attempt undisturbed = attempt(action, INT_MAX);
    ASSERT_EQ(undisturbed.error, "no error");
    ASSERT_GT(undisturbed.checks, 0);
    // With five checks, attempts 1 to 5 are cancelled and the sixth finishes after five, fewer
    // than its 6, which ends the loop.
    for (int check = 1;; ++check) {
      SCOPED_TRACE(fmt::format("cancelled at check {}", check));
      const Attempt cancelled = attempt(action, check);
      // The number of checks is not fixed: files are verified less once they have settled.
      if (cancelled.checks < check) break;
      ASSERT_TRUE(cancelled.error.ends_with("local capture cancelled")) << cancelled.error;
      // A cancelled run may have warned of less, but what it did say must be the beginning of what
      // the full run says.
      ASSERT_TRUE(undisturbed.warnings.starts_with(cancelled.warnings)) << cancelled.warnings;
      ASSERT_EQ(cancelled.final_content, undisturbed.final_content);
    }
  }

 private:
  struct Attempt {
    int checks = 0;
    std::string error;
    std::string warnings;
    /// After a second run, if the first one failed.
    std::string final_content;
  };

  Attempt attempt(const Action& action, int first_cancelled_check) {
    // Every attempt starts from the same content, because it works on a fresh copy that goes away
    // with it.
    const auto copy = must(TemporaryDirectory::create());
    std::filesystem::copy(directory.path(), copy.path());
    const std::string file = join_path(copy.path(), *file_name(path));
    auto target = must(open_store(file));
    // The copy is thrown away, so it need not survive a loss of power, and the many attempts run
    // faster without waiting for the disk.
    must(target.execute_script("PRAGMA synchronous = OFF"));

    Attempt result;
    testing::internal::CaptureStderr();
    {
      // The comparison is `>=`, so once cancelled a run stays cancelled at its later checks too.
      // The block ends the control before the second run, which must be free to finish.
      const SweepControlScope control({.cancel_hook = [&] { return ++result.checks >= first_cancelled_check; }});
      result.error = action(target, file);
    }
    result.warnings = testing::internal::GetCapturedStderr();
    if (result.error != "no error") {
      // Run after the capture has ended, so its warnings do not mix with those of the first run.
      EXPECT_EQ(action(target, file), "no error");
    }
    result.final_content = content_of(target);
    return result;
  }
};

TEST_P(EverySource, ASweepFilteredToTheSessionsFileStoresWhatAWholeOneDoes) {
  TemporaryStore whole;
  EXPECT_EQ(sweep(*this, {{session_file()}}), sweep(whole, std::nullopt));
  // Two empty stores would also be equal, so this makes sure that the session was stored at all.
  EXPECT_GT(number("SELECT COUNT(*) FROM session_events"), 0);
}

TEST_P(EverySource, ASweepFilteredToSomewhereElseStoresNothingAndRetiresNothing) {
  const PathFilter elsewhere{{roots.home.join("elsewhere")}};
  // Claude Code's sweep takes every file until a sweep of them all has done its upgrades, which a new store awaits.
  const bool is_always_swept_whole = GetParam() == "opencode" || GetParam() == "devin" || GetParam() == "claude";
  EXPECT_EQ(sweep(*this, elsewhere).empty(), !is_always_swept_whole);

  // With the session stored and its file gone, a filter that does not cover the file must leave
  // the rows alone. The same filter was tried above on an empty store.
  const std::string stored = sweep(*this, std::nullopt);
  const auto absence = take_away(session_file());
  EXPECT_EQ(sweep(*this, elsewhere), stored);
}

TEST_P(EverySource, ASyncCanBeCancelledAtEveryCheck) { expect_cancellable(sync); }

TEST_P(EverySource, ASyncThatFindsTheSessionGoneCanBeCancelledAtEveryCheck) {
  // The session has to be stored while its file is there, so that the cancelled runs are the ones
  // that find it missing.
  ASSERT_EQ(sync(store, path), "no error");
  const auto absence = take_away(session_file());
  expect_cancellable(sync);
}

TEST_P(EverySource, ADiscoveryCanBeCancelledAtEveryCheck) { expect_cancellable(discover); }

TEST_P(EverySource, AHydrationCanBeCancelledAtEveryCheck) {
  // Hydration works on a session that the store already knows, so a discovery comes first.
  ASSERT_EQ(discover(store, path), "no error");
  expect_cancellable(hydrate);
}

TEST_P(EverySource, ASyncReportsItsProgress) {
  // What each source that is not a plugin reports before the final `catalog`. A plugin reports
  // that alone.
  const std::map<std::string_view, std::string> before_catalog = {
      {"claude", "claude-history, claude, claude 0/1, "},
      {"codex", "codex, codex 0/1, codex 1/1, "},
      {"cursor", "cursor, cursor 0/1, "},
      {"grok", "grok, grok 0/1, grok 1/1, "},
      {"opencode", "opencode, opencode, opencode, "},
      {"muse", "muse, muse 0/1, muse 1/1, "},
      {"devin", "devin, "},
  };
  Texts reports;
  const SweepControlScope control({.progress_observer = [&](const SweepProgress& progress) {
    // A phase of unknown length is reported by its name, and one with a total as, for example,
    // `codex 0/1`.
    reports.push_back(progress.total ? fmt::format("{} {}/{}", progress.phase, progress.done, *progress.total)
                                     : progress.phase);
  }});
  ASSERT_EQ(sync(store, path), "no error");
  // `at` throws for a missing key, so a new source that is not a plugin needs an entry in the map.
  EXPECT_EQ(join(reports, ", "), (source->is_plugin() ? "" : before_catalog.at(GetParam())) + "catalog");
}

TEST_P(EverySource, TheSessionLiesInAPlaceToWatch) {
  const std::string file = session_file();
  const auto connector = source->connector();
  const auto places = source->is_plugin() ? dynamic_cast<const kit::Plugin&>(*connector).configured_roots(roots)
                                          : connector->default_roots({roots, store});
  // A place is a folder, or a folder with one file name. With a name, lying below the folder is
  // not enough: the name must match too.
  const auto holds_file = [&](const ProviderRoot& place) {
    return path_starts_with(file, place.path) && (!place.file_name || file_name(file) == *place.file_name);
  };
  EXPECT_TRUE(std::ranges::any_of(places, holds_file)) << file;
}

TEST_P(EverySource, ItsInventoryRecordsAreThoseOfItsInventoryCandidates) {
  const auto connector = source->connector();
  const ProviderContext context{roots, store};
  // Compares the lists in order, so the visit must give the same records in the same sequence as
  // the candidates.
  const auto expect_same_records = [&] {
    Texts candidates;
    for (const DiscoveryCandidate& candidate : must(connector->inventory_candidates(context))) {
      candidates.push_back(fmt::format("{} {} {}", candidate.source, candidate.locator, candidate.stamp));
    }
    Texts visited;
    must(connector->visit_inventory(context,
                                    [&](std::string_view label, std::string_view locator, std::string_view stamp) {
                                      visited.push_back(fmt::format("{} {} {}", label, locator, stamp));
                                    }));
    EXPECT_EQ(visited, candidates);
  };
  expect_same_records();
  // As a sync takes them, from the walks and statuses that the memo keeps.
  const StatusMemoScope memo;
  expect_same_records();
}

TEST_P(EverySource, ASessionThatAnOlderNormaliserHydratedIsReadAgain) {
  if (!source->is_plugin()) return;
  ASSERT_EQ(discover(store, path), "no error");
  const auto status = [&] { return must(hydrate_session_locked(sources, path, request, roots)).status; };
  EXPECT_EQ(status(), HydrationStatus::Hydrated);
  EXPECT_EQ(status(), HydrationStatus::Unchanged);
  const std::string current = content_of(store);

  // Replaces the version tag inside the saved stamp, so the checkpoint looks like the work of
  // another version although the file has not changed.
  must(store.execute("UPDATE observation_hydration_checkpoints SET source_stamp = replace(source_stamp, ?, 'older')",
                     source->version_tag));
  // Makes the new read visible: only if the events are written again does the content match
  // `current`.
  run("UPDATE session_events SET text = 'as the older one wrote it'");
  EXPECT_EQ(status(), HydrationStatus::Updated);
  EXPECT_EQ(content_of(store), current);
}

std::vector<std::string_view> local_sources() {
  std::vector<std::string_view> ids;
  for (const auto* source : builtin_sources()) {
    // A source that gives a reason for being unavailable is left out, so no test is made for it.
    if (source->unavailable_reason.empty()) ids.push_back(source->source);
  }
  return ids;
}

// Test names may not contain a hyphen, so those in the ids become underscores.
INSTANTIATE_TEST_SUITE_P(, EverySource, testing::ValuesIn(local_sources()),
                         [](const auto& info) { return replace_all(info.param, "-", "_"); });

}  // namespace
}  // namespace zarvick
