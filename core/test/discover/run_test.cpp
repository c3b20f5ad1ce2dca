/*
 * Runs discovery with fake connectors over a real test store and checks what is read, listed,
 * written and remembered. A test sets up connectors through connect and offer, calls discover,
 * then changes stamps, rows or the read function and discovers again. The second run shows what
 * was kept, because candidates whose stored stamp still matches are skipped. The store, the
 * connectors and their read counts live through all runs of one test. The last two tests ask
 * ObservedStamps directly, with and without bulk loading, and expect the same answers from both.
 */
#include "discover/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>

#include "base/sweep_control.h"
#include "base/text.h"
#include "discover/observed_stamps.h"
#include "source/diagnostics.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

using Read = Result<std::optional<CatalogSession>>;

constexpr SourceDescriptor ALPHA{.source = "alpha"};
constexpr SourceDescriptor BETA{.source = "beta"};
constexpr const SourceDescriptor* SOURCES[] = {&ALPHA, &BETA};

/// A locator "a/2" holds the session "a".
Read read_by_locator(const DiscoveryCandidate& candidate) {
  // The title is the locator, so a list of titles tells which candidate a session was read from.
  return CatalogSession{.source = candidate.source,
                        .session_id = std::string(split(candidate.locator, "/").front()),
                        .title = candidate.locator};
}

// A connector whose candidates and read function a test may replace between runs. Source names and
// stamps are plain values, so a mismatch can be made on purpose.
struct FakeConnector : SourceConnector {
  std::string source;
  bool remote = false;
  bool needs_store = false;
  Result<Candidates> candidates = Candidates();
  std::function<Read(const DiscoveryCandidate&)> read = read_by_locator;
  // Atomic because reads may run on threads other than the test's.
  std::atomic<int> reads_with_store = 0;

  // Adds a candidate with the stamp "1" and returns the connector for chaining. It needs a
  // candidate list in place, so it must not be called after candidates was set to a failure.
  FakeConnector& offer(std::string locator, std::optional<int64_t> activity_ms = std::nullopt,
                       std::optional<std::string> hint = std::nullopt) {
    candidates->push_back({activity_ms, std::move(locator), "1", std::move(hint), source});
    return *this;
  }

  std::string_view source_name() const override { return source; }
  bool is_remote() const override { return remote; }
  bool needs_store_for_shallow_read() const override { return needs_store; }
  Result<Candidates> discover_candidates(const ProviderContext&, std::optional<size_t>) override { return candidates; }
  Read read_shallow(const ProviderContext&, sql::Connection* store, const DiscoveryCandidate& candidate) override {
    if (store) ++reads_with_store;
    return read(candidate);
  }
};

struct Discovery : TestStore {
  ProviderRoots roots;
  Connectors connectors;

  // The connector lives behind a pointer, so the returned reference stays good when more are
  // added, until the list is cleared.
  FakeConnector& connect(std::string source) {
    auto connector = std::make_unique<FakeConnector>();
    connector->source = std::move(source);
    return static_cast<FakeConnector&>(*connectors.emplace_back(std::move(connector)));
  }

  Result<DiscoveryReport> discover(DiscoveryRequest request = {}, DiscoveryForm form = DiscoveryForm::Discovery) {
    return discovery_run(SOURCES, {.roots = roots, .store = store}, request, connectors, form, 4);
  }

  static std::string titles(const DiscoveryReport& report) {
    std::vector<std::string> titles;
    for (const auto& session : report.sessions) titles.push_back(session.title.value());
    return join(titles, " ");
  }
};

TEST_F(Discovery, OrdersByActivityThenSourceThenLocator) {
  connect("beta").offer("a").offer("five", 5).offer("early", -1).offer("alike", 5);
  connect("alpha").offer("c").offer("b").offer("nine", 9).offer("later", 5);
  // The latest activity comes first. At 5, alpha's "later" goes before beta's "alike" and "five",
  // which are ordered by locator. Candidates without activity come last, even after the -1 of
  // "early", so a missing time is not read as 0.
  EXPECT_EQ(titles(must(discover())), "nine later alike five early b c a");
}

TEST_F(Discovery, ConnectorsOfOneSourceNeedIdentitiesOfTheirOwn) {
  EXPECT_TRUE(must(discover()).summary.locations_run.empty());
  auto& first = connect("alpha").offer("a");
  connect("alpha").offer("b");
  EXPECT_EQ(error_of(discover()), "INVALID_ARGUMENT: duplicate source connector instance");

  // Being remote tells the two connectors of one source apart.
  first.remote = true;
  const auto summary = must(discover()).summary;
  EXPECT_EQ(join(summary.locations_run, " "), "local remote");
  // The provider's figure adds up both connectors, while each connector's own summary counts just
  // its one candidate.
  EXPECT_EQ(summary.providers.at("alpha").discovered, 2u);
  EXPECT_EQ(summary.connectors.at(0).summary.discovered, 1u);

  first.candidates->front().source = "beta";
  EXPECT_EQ(error_of(discover()), "source connector 'alpha' returned a mismatched candidate source");
}

TEST_F(Discovery, FailsOnlyWhenEveryConnectorDoes) {
  connect("alpha").candidates = fail(Error("denied").context("listing"));
  auto& beta = connect("beta").offer("b");
  const auto report = must(discover());
  EXPECT_EQ(titles(report), "b");
  EXPECT_TRUE(report.summary.providers.at("alpha").failed);
  ASSERT_EQ(report.summary.diagnostics.size(), 1u);
  EXPECT_EQ(report.summary.diagnostics[0].error, "listing: denied");
  EXPECT_EQ(report.summary.diagnostics[0].locator, std::nullopt);

  beta.candidates = fail("gone");
  EXPECT_EQ(error_of(discover()), "all 2 session provider(s) failed; no provider made progress");
  // Calls the run directly in the Sync form, and shows that the error still carries the summary
  // with the diagnostics of both connectors.
  const auto failed = discovery_run(SOURCES, {.roots = roots, .store = store}, {}, connectors, DiscoveryForm::Sync);
  EXPECT_EQ(failed.error().all_providers_failed.value().summary.diagnostics.at(1).error, "gone");
}

TEST_F(Discovery, ABadReadCostsOnlyItsCandidate) {
  // Only "good" is listed. "broken" fails to read, "other" yields a session that differs from its
  // hint, and "padded " is refused although it equals its hint.
  connect("alpha").offer("broken").offer("good").offer("other", {}, "hinted").offer("padded ", {}, "padded ").read =
      [](const auto& candidate) { return candidate.locator == "broken" ? fail("torn") : read_by_locator(candidate); };
  // There are four candidates and the limit is 3. The fourth is still read, so failed candidates
  // do not use up the limit.
  const auto report = must(discover({.limit = 3}));
  EXPECT_EQ(titles(report), "good");
  ASSERT_EQ(report.summary.diagnostics.size(), 3u);
  EXPECT_EQ(report.summary.diagnostics[0].error, "torn");
  EXPECT_EQ(report.summary.diagnostics[1].locator, "other");
  EXPECT_EQ(report.summary.diagnostics[2].error, "source connector returned an empty or mismatched session identity");
}

TEST_F(Discovery, RemembersACandidateWithoutASessionUntilItsStampChanges) {
  auto& alpha = connect("alpha").offer("a").offer("b");
  alpha.read = [](const auto&) { return std::nullopt; };
  EXPECT_EQ(must(discover()).summary.counters.shallow_reads, 2u);
  alpha.read = read_by_locator;
  // The read would now find sessions, but the stamps are the same, so neither candidate is read.
  EXPECT_EQ(must(discover()).summary.skipped_unchanged, 2u);
  EXPECT_EQ(must(discover({.limit = 1})).summary.skipped_unchanged, 2u);

  // A new stamp ends the skip for "a" alone. Its remembered row goes once a session is found, and
  // the row of "b" stays.
  alpha.candidates->front().stamp = "2";
  EXPECT_EQ(titles(must(discover())), "a");
  EXPECT_EQ(must(store.all<std::string>("SELECT locator || stamp FROM observation_discovery_skips")),
            std::vector<std::string>{"bv18:1"});
}

TEST_F(Discovery, ReadsAgainWhatChangedOrLostItsCatalogRowAndWhatAppeared) {
  for (const auto form : {DiscoveryForm::Discovery, DiscoveryForm::Sync}) {
    SCOPED_TRACE(static_cast<int>(form));
    run("DELETE FROM sessions; DELETE FROM session_observations");
    auto& alpha =
        connect("alpha").offer("a").offer("b").offer("c").offer("d", std::nullopt, "d").offer("f", std::nullopt, "f");
    must(discover({}, form));
    auto other = must(open_store(path));
    // Removes the rows from another connection, for one candidate without a hint and one with.
    must(other.execute("DELETE FROM sessions WHERE session_id IN ('a', 'd')"));
    alpha.candidates->at(1).stamp = "2";
    alpha.offer("e");
    const auto report = must(discover({}, form));
    // Read again are "a" and "d", which lost their rows, "b" with its new stamp and the new "e".
    // Unchanged are "c" and "f".
    EXPECT_EQ(report.summary.counters.shallow_reads, 4u);
    EXPECT_EQ(report.summary.skipped_unchanged, 2u);
    EXPECT_EQ(must(store.all<std::string>("SELECT session_id || source_stamp FROM sessions ORDER BY 1")),
              (std::vector<std::string>{"av18:1", "bv18:2", "cv18:1", "dv18:1", "ev18:1", "fv18:1"}));
    // The next round connects "alpha" anew, and two local connectors of one source would be
    // refused.
    connectors.clear();
  }
}

TEST_F(Discovery, ListsASessionOnceWithTheLastRecordOfItsFirstBatch) {
  connect("alpha").offer("a/1", 3).offer("b", 2).offer("a/2", 1);
  const auto report = must(discover());
  // Both "a/1" and "a/2" hold the session "a". It keeps the place of the first, ahead of "b", but
  // shows the record of the last, while all three candidates count as discovered.
  EXPECT_EQ(titles(report), "a/2 b");
  EXPECT_EQ(report.summary.discovered, 3u);
}

TEST_F(Discovery, BeyondTheLimitTakesOnlyCandidatesOfListedSessions) {
  // Once "a" fills the limit, "a/3" is still taken because its hint names a listed session. The
  // hint of "b" names one that is not listed.
  connect("alpha").offer("a/1", 4).offer("b", 3, "b").offer("a/2", 2).offer("a/3", 1, "a").candidates->back().stamp =
      "2";
  EXPECT_EQ(titles(must(discover({.limit = 1}))), "a/1");
  // The store holds the later record "a/3", although the report keeps "a/1" as it was listed.
  EXPECT_EQ(must(store.all<std::string>("SELECT title FROM sessions")), std::vector<std::string>{"a/3"});
}

TEST_F(Discovery, TheSyncFormOnlyCounts) {
  connect("alpha").offer("a");
  EXPECT_EQ(must(discover({}, DiscoveryForm::Sync)).summary.discovered, 1u);
  const auto again = must(discover({}, DiscoveryForm::Sync));
  EXPECT_EQ(again.summary.skipped_unchanged, 1u);
  EXPECT_TRUE(again.sessions.empty());
}

TEST_F(Discovery, AFailedWriteUndoesOnlyItsBatchAndRestoresTheSynchronousLevel) {
  auto& alpha = connect("alpha");
  // The falling activity makes the candidates come in the order 0 to 299.
  for (int n = 0; n < 300; ++n) alpha.offer(std::to_string(n), -n);
  alpha.needs_store = true;
  alpha.read = [&](const auto& candidate) {
    // Level 1 is NORMAL: the run lowers the level from FULL while it works and has to put it back
    // even when it fails.
    EXPECT_EQ(number("PRAGMA synchronous"), 1);
    return read_by_locator(candidate);
  };
  run("PRAGMA synchronous = FULL; CREATE TEMP TRIGGER refuse BEFORE INSERT ON sessions WHEN new.session_id = '280' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(error_of(discover()), "refused");
  // Reading stops at "280", the 281st candidate, so with a connector that needs the store, reads
  // and writes take turns.
  EXPECT_EQ(alpha.reads_with_store, 281);
  // The first batch of 256 is committed and stays. The second had already written "256" to "279"
  // when the trigger refused, and all of these are undone.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sessions"), 256);
  EXPECT_EQ(number("PRAGMA synchronous"), 2);
}

TEST_F(Discovery, ReadersShareTheCallersSinkAndAFaultInOneFailsTheRun) {
  auto& alpha = connect("alpha").offer("a").offer("b").offer("c");
  // An exception on a reader's thread must come back as an error of the run; leaving the thread
  // uncaught, it would end the process.
  alpha.read = [](const auto&) -> Read { throw std::bad_alloc(); };
  EXPECT_EQ(error_of(discover()), "a scoped thread panicked");

  // The sink is installed for the calling thread below, but the reads happen on others. Each must
  // find the same sink there, or its diagnostics would be lost.
  alpha.read = [caller = std::this_thread::get_id()](const auto& candidate) {
    EXPECT_NE(std::this_thread::get_id(), caller);
    thread_diagnostics_sink()->add({.message = candidate.locator});
    return read_by_locator(candidate);
  };
  const auto sink = std::make_shared<DiagnosticsSink>();
  const DiagnosticsScope scope(sink);
  EXPECT_EQ(titles(must(discover())), "a b c");
  EXPECT_EQ(sink->take().size(), 3u);
}

TEST_F(Discovery, CancellationLeavesItsBatchUnwritten) {
  auto& alpha = connect("alpha").offer("a").offer("b");
  alpha.needs_store = true;
  // The hook turns true after the first read, so the run is cancelled with a session read but not
  // yet written.
  const SweepControlScope control({.cancel_hook = [&] { return alpha.reads_with_store > 0; }});
  EXPECT_EQ(error_of(discover()), "local capture cancelled");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(Discovery, RememberedStampsFollowOwnAndForeignWrites) {
  auto& alpha = connect("alpha").offer("b").offer("a");
  must(discover());
  auto other = must(open_store(path));
  for (const bool bulk : {true, false}) {
    // Of two sessions at one locator, the one observed last is the file's; of two observed at once, the lesser id.
    const auto found = [&](ObservedStamps& stamps) {
      return must(stamps.unchanged_session({.locator = "shared", .stamp = "1"})).value();
    };
    // The pairs are the times at which "a" and "b" were observed: the later one holds the locator,
    // and at 1 and 1 the lesser id "a" does.
    for (const auto& [a_ms, b_ms, holder] : {std::tuple{1, 2, "b"}, {2, 1, "a"}, {1, 1, "a"}}) {
      must(
          other.execute("UPDATE session_observations SET raw_locator = 'shared', access_state = 'available', "
                        "updated_ms = iif(session_id = 'a', ?1, ?2)",
                        a_ms, b_ms));
      ObservedStamps fresh(store, alpha, bulk);
      EXPECT_EQ(found(fresh), holder) << a_ms << " " << b_ms;
    }
    ObservedStamps stamps(store, alpha, bulk);
    // A write from another connection after the stamps object was made. Its answer must be the
    // present one, with "a" now the later.
    must(other.execute("UPDATE session_observations SET updated_ms = iif(session_id = 'a', 2, 1)"));
    EXPECT_EQ(found(stamps), "a");
    // By now the object has answered "a" for this locator. That answer must be dropped, and a
    // withdrawn session no longer counts, which leaves "b".
    must(other.execute("UPDATE session_observations SET access_state = 'withdrawn' WHERE session_id = 'a'"));
    EXPECT_EQ(found(stamps), "b");

    EXPECT_FALSE(must(stamps.skip_stamp_unchanged("empty", "7")));
    must(stamps.record_discovery_skip("empty", "7"));
    EXPECT_TRUE(must(stamps.skip_stamp_unchanged("empty", "7")));
    must(stamps.delete_discovery_skip("empty"));
    EXPECT_FALSE(must(stamps.skip_stamp_unchanged("empty", "7")));
  }
}

// What the run itself writes after the load changes no data version, so the answers for what it wrote come from the
// store: a locator that another session took over, a session that moved to a locator not loaded, a stamp written anew.
TEST_F(Discovery, RememberedStampsFollowTheRunsOwnWrites) {
  auto& alpha = connect("alpha").offer("a").offer("b");
  must(discover());
  for (const bool bulk : {true, false}) {
    SCOPED_TRACE(bulk);
    // Puts both sessions back at locators of their own with the first stamp, so that the second
    // mode starts as the first did.
    must(store.execute("UPDATE session_observations SET raw_locator = session_id, source_stamp = 'v18:1'"));
    ObservedStamps stamps(store, alpha, bulk);
    // Forgetting must follow every write on this connection, since no data version changes to show
    // that the loaded answers are out of date.
    const auto write = [&](std::string_view sql, const std::string& session_id, const std::string& locator) {
      must(store.execute(sql));
      stamps.forget_observed_session(session_id, locator);
    };
    const auto found = [&](std::string locator, std::string stamp, std::optional<std::string> hint = std::nullopt) {
      const DiscoveryCandidate candidate{.locator = locator, .stamp = stamp, .session_id_hint = hint};
      return must(stamps.unchanged_session(candidate)).value_or("-");
    };
    // Asks once before the writes, so that answers may already be remembered when they change.
    EXPECT_EQ(found("b", "1"), "b");

    write("UPDATE session_observations SET raw_locator = 'b', updated_ms = updated_ms + 1000 WHERE session_id = 'a'",
          "a", "b");
    EXPECT_EQ(found("b", "1"), "a");
    // No session is left at "a", so its old answer must not come back.
    EXPECT_EQ(found("a", "1"), "-");

    write("UPDATE session_observations SET raw_locator = 'moved', source_stamp = 'v18:2' WHERE session_id = 'b'", "b",
          "moved");
    EXPECT_EQ(found("moved", "2"), "b");
    // No session has this locator, so the hint finds "b" by its id. The stamp must still match:
    // "2" does, and the earlier "1" in the next check does not.
    EXPECT_EQ(found("elsewhere", "2", "b"), "b");
    EXPECT_EQ(found("elsewhere", "1", "b"), "-");
  }
}

}  // namespace
}  // namespace zarvick
