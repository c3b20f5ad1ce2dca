/*
 * Runs whole syncs over two made-up sources and checks when a sync sweeps, skips, repairs, warns
 * or fails. Each test puts lambdas and values into one global script, which the constant hook
 * tables read whenever the sync calls them. A sync takes the inventory, compares it with what the
 * last one saved, and then runs the phases with a context that carries the store, the state, the
 * problems and the sessions to repair. Most expectations therefore depend on the syncs before them
 * in the same test, and their order matters.
 */
#include "sweep/sync.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "base/sweep_control.h"
#include "base/text.h"
#include "ingest/sync_state.h"
#include "ingest/sync_state_file.h"
#include "source/sweep.h"
#include "support/test_store.h"
#include "sweep/source_summary.h"
#include "transcript/locator.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

using Phase = std::function<Result<uint64_t>(SweepContext&)>;

/// What the two sources do in the running test.
struct Script {
  Phase alpha = [](auto&) { return 0; };
  Phase beta = [](auto&) { return 0; };
  std::string stamp = "1";
  /// In place of the one record that `stamp` stamps.
  std::function<std::vector<InventoryRecord>()> inventory;
  bool pending = false;
  bool excused = false;
} script;

// The tables are constants and their lambdas capture nothing, so they look the script up at each
// call; a test may change it between two syncs.
constexpr SweepPhase ALPHA_PHASES[] = {{"alpha", "first", [](SweepContext& context) { return script.alpha(context); }}};
constexpr SweepPhase BETA_PHASES[] = {{"beta", "second", [](SweepContext& context) { return script.beta(context); }}};
constexpr SweepHooks ALPHA_HOOKS{
    .phases = ALPHA_PHASES,
    .replay = Replay::Events,
    .extra_inventory =
        [](const ProviderRoots&) {
          return script.inventory ? script.inventory() : std::vector<InventoryRecord>(1, {"file", script.stamp});
        },
    .has_pending_work = [](const SyncState&) { return script.pending; },
    .excuses_missing_session_row = [](sql::Connection&, std::string_view) -> Result<bool> { return script.excused; },
    .watched_sessions = [](sql::Connection&) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"child"};
    }};
constexpr SweepHooks BETA_HOOKS{.phases = BETA_PHASES};
constexpr SourceDescriptor ALPHA{.source = "alpha", .sweep = &ALPHA_HOOKS};
constexpr SourceDescriptor BETA{.source = "beta", .sweep = &BETA_HOOKS};
constexpr const SourceDescriptor* SOURCES[] = {&ALPHA, &BETA};

struct Sync : TestStore {
  /// What the last sync wrote to standard error.
  std::string warnings;

  // The script outlives each test, and a lambda left in it would refer to locals of a test that
  // has ended.
  void SetUp() override { script = {}; }

  Result<SyncOutcome> sync() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The outcome stays a Result until both captures have ended, so a failing sync leaves neither
    // stream captured for the next call.
    auto outcome = run_locked_sync(SOURCES, path, {});
    warnings = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return outcome;
  }

  bool sweeps() { return must(sync()) == SyncOutcome::Swept; }
  bool has_saved(std::string_view section) { return read_sync_state(sync_state_path(path)).sections.contains(section); }

  // Leaves a session that one sync has seen and the table no longer holds. The sync must come
  // between the two statements, or there would be no earlier sight of the session to compare with.
  // The id is the one that ALPHA watches.
  void lose_child_after_a_sweep() {
    run("INSERT INTO sessions (source, session_id) VALUES ('alpha', 'child')");
    must(sync());
    run("DELETE FROM sessions");
  }
};

TEST_F(Sync, SkipsUntilASourceChangesOrHasWorkLeft) {
  EXPECT_TRUE(sweeps());
  EXPECT_FALSE(sweeps());
  // A session gained in the store is no reason to sweep; only a loss, a changed source or pending
  // work is tested as one.
  run("INSERT INTO sessions (source, session_id) VALUES ('alpha', 'gained')");
  EXPECT_FALSE(sweeps());
  script.stamp = "2";
  EXPECT_TRUE(sweeps());
  EXPECT_FALSE(sweeps());
  script.pending = true;
  EXPECT_TRUE(sweeps());
}

/// Puts a file with other bytes of the same length and the same modification time in the file's place.
void replace_keeping_size_and_time(const std::string& file, std::string_view bytes) {
  const int64_t mtime_ns = must(stat_path(file)).mtime_ns;
  // Both files exist at once until the rename, so the replacement has an inode of its own and
  // brings it to the old path.
  const std::string replacement = file + ".new";
  must(write_file(replacement, bytes));
  // The access time is left alone. The modification time is split into seconds and the rest:
  // 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
  const timespec times[] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                            {.tv_sec = mtime_ns / 1'000'000'000, .tv_nsec = mtime_ns % 1'000'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  must(rename_file(replacement, file));
}

// A sync decides from the status that its inventory took, so a file that changes after that look must change the
// fingerprint, or no later sync would look again.
TEST_F(Sync, AFileReplacedAfterTheInventoryLookedIsSweptByTheNextSync) {
  const std::string file = path_of("x.jsonl");
  must(write_file(file, "old"));
  const uint64_t first_inode = must(stat_path(file)).inode;
  script.inventory = [&] { return std::vector<InventoryRecord>(1, {file, must(stat_regular_file(file)).stamp}); };
  std::vector<uint64_t> decided_from;
  script.alpha = [&](SweepContext&) -> Result<uint64_t> {
    // The swap happens once, after the inventory and before the recall, which must still answer
    // with the status of the file that is now gone.
    if (decided_from.empty()) replace_keeping_size_and_time(file, "new");
    decided_from.push_back(TRY(recall_transcript_status(file)).inode);
    return 0;
  };

  EXPECT_TRUE(sweeps());
  const uint64_t second_inode = must(stat_path(file)).inode;
  ASSERT_NE(second_inode, first_inode);
  // Size and modification time are equal, so this sweep happens only if the stamp also covers
  // something that the swap did change.
  EXPECT_TRUE(sweeps());
  EXPECT_FALSE(sweeps());
  EXPECT_EQ(decided_from, (std::vector{first_inode, second_inode}));
}

TEST_F(Sync, DoesNotPlanByTheStatisticsOfAHandfulOfSessions) {
  run("INSERT INTO sessions (source, session_id) VALUES ('alpha', 'only'); ANALYZE");
  constexpr auto STATISTICS = "SELECT COUNT(*) FROM sqlite_stat1 WHERE tbl = 'sessions'";
  // Tells a phase that never ran from one that counted zero rows.
  int64_t while_sweeping = -1;
  script.alpha = [&](SweepContext& context) {
    while_sweeping = must(context.store.one<int64_t>(STATISTICS));
    return 0;
  };
  EXPECT_TRUE(sweeps());
  // The ANALYZE above left a row for the table; it must be out of the planner's way during the
  // phase and statistics must be there again after the sync.
  EXPECT_EQ(while_sweeping, 0);
  EXPECT_GT(number(STATISTICS), 0);
}

TEST_F(Sync, DoesNotSkipAfterAProblem) {
  // The inventory stays the same, so the second sweep can come only from the problem noted in the
  // first.
  script.beta = [](SweepContext& context) {
    context.problems.add();
    return 0;
  };
  EXPECT_TRUE(sweeps());
  EXPECT_TRUE(sweeps());
}

TEST_F(Sync, SweepsSourcesWithoutSessionsFirst) {
  run("INSERT INTO sessions (source, session_id) VALUES ('alpha', 'a')");
  std::vector<std::string> phases;
  const SweepControlScope control({.progress_observer = [&](auto progress) { phases.push_back(progress.phase); }});
  must(sync());
  // ALPHA stands first in SOURCES but already has a session, so BETA, with none, goes before it.
  EXPECT_EQ(join(phases, " "), "beta alpha catalog");
}

TEST_F(Sync, FailsOnlyWhenNoSourceCompletes) {
  // The added context goes before the message, giving "reading: torn", and the phase's second
  // string gives the "[first]" in front of it.
  script.alpha = [](auto&) { return fail(Error("torn").context("reading")); };
  EXPECT_TRUE(sweeps());
  EXPECT_EQ(warnings, "zarvick: 1 history source(s) failed; 1 source(s) completed:\n  [first] reading: torn\n");
  script.beta = script.alpha;
  EXPECT_EQ(error_of(sync()), "all 2 history sources failed; no source made progress");
}

TEST_F(Sync, DiagnosesABusyDatabaseOnce) {
  // The errors claim a lock that nobody holds, so the probe gets through and the diagnostic calls
  // the contention transient.
  script.alpha =
      script.beta = [&](auto&) { return fail(Error::source_database(path, Error("locked", ErrorKind::Busy))); };
  EXPECT_FALSE(sync());
  const auto lines = split_lines(warnings);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3],
            "zarvick contention diagnostic: write capability probe now succeeds; the contention was transient");
}

TEST_F(Sync, CancellationKeepsTheProgressOfEarlierSources) {
  bool cancelled = false;
  script.alpha = [&](SweepContext& context) {
    // Set before the cancellation, so it must reach the state file; the fingerprint must not, or
    // the next sync could skip work that was never done.
    context.state.set("alpha_v1", 1);
    cancelled = true;
    return 0;
  };
  const SweepControlScope control({.cancel_hook = [&] { return cancelled; }});
  EXPECT_EQ(error_of(sync()), "local capture cancelled");
  EXPECT_TRUE(has_saved("alpha_v1"));
  EXPECT_FALSE(has_saved("source_fingerprint"));
}

TEST_F(Sync, ALossIsAcceptedOnceTheSessionWasReadAgainUnlessItIsAlsoRemote) {
  lose_child_after_a_sweep();
  // The loss puts the session in scope for repair, and the phase reports that it read the session
  // again without getting the row back.
  script.alpha = [](SweepContext& context) {
    EXPECT_TRUE(session_in_sweep_scope(context.scope, {"alpha", "child"}));
    context.problems.sessions.insert({"alpha", "child"});
    return 0;
  };
  run("INSERT INTO session_presences (source, session_id, location) VALUES ('alpha', 'child', 'remote')");
  // While a remote presence is recorded, the reread does not settle the loss and the sync warns.
  // Once the presence is gone, one more sweep accepts the loss, and the sync after that has
  // nothing to do.
  EXPECT_TRUE(sweeps());
  EXPECT_TRUE(warnings.starts_with("zarvick: 1 session(s) are still missing evidence"));
  run("DELETE FROM session_presences");
  EXPECT_TRUE(sweeps());
  EXPECT_FALSE(sweeps());
}

TEST_F(Sync, ASessionReadAgainInPartIsRepairedBeforeItIsExcused) {
  // Each read of the file rewrites the session, and the row from the database is read only when that changed or the
  // session is repaired.
  bool database_changed = true;
  script.alpha = [&](SweepContext& context) -> Result<uint64_t> {
    const bool from_database = database_changed || session_in_sweep_scope(context.scope, {"alpha", "s"});
    TRY(context.store.execute_script(
        "DELETE FROM session_events WHERE source = 'alpha';"
        "INSERT INTO session_events (source, session_id, event_uid, ts_ms, role, kind, text) "
        "VALUES ('alpha', 's', 'file', 1, 'user', 'text', 'from the file')"));
    if (from_database) {
      TRY(context.store.execute_script(
          "INSERT INTO session_events (source, session_id, event_uid, ts_ms, role, kind, text) "
          "VALUES ('alpha', 's', 'database', 2, 'assistant', 'text', 'from the database')"));
    }
    // Reported on each pass, even when both rows were written, so the report alone must not make
    // the sync accept a lost row.
    context.problems.sessions.insert({"alpha", "s"});
    return 1;
  };
  EXPECT_TRUE(sweeps());
  database_changed = false;
  script.stamp = "2";
  EXPECT_TRUE(sweeps());
  EXPECT_EQ(warnings, "");
  // With database_changed false, each pass first deletes both rows and writes back only the one
  // from the file. Two rows can thus remain only if the last pass had the session in its repair
  // scope, and the empty warnings show that the same sync made good the loss.
  EXPECT_EQ(number("SELECT COUNT(*) FROM session_events"), 2);
  EXPECT_FALSE(sweeps());
}

TEST_F(Sync, ASourceCanExcuseAMissingRowOfALocalSession) {
  lose_child_after_a_sweep();
  script.excused = true;
  size_t to_repair = 0;
  // Keeps the size of the repair scope and also returns it as the phase's row count.
  script.alpha = [&](SweepContext& context) { return to_repair = context.scope.sessions.size(); };
  run("INSERT INTO session_presences (source, session_id, location) VALUES ('alpha', 'child', 'remote')");
  must(sync());
  // The excuse does not hold for a session that is also remote, so it is still up for repair.
  // Without the presence the count falls to 0, which also shows that the phase ran again.
  EXPECT_EQ(to_repair, 1u);
  run("DELETE FROM session_presences");
  must(sync());
  EXPECT_EQ(to_repair, 0u);
  EXPECT_FALSE(sweeps());
}

TEST(SourceSummary, FailsOnlyWhenNothingWasIndexed) {
  // One indexed item is enough to turn three errors into a success that answers the row count.
  EXPECT_EQ(must(finish_source_summary({.rows = 7, .errors = 3, .indexed = 1}, "x", "session(s)", "files")), 7u);
  EXPECT_EQ(error_of(finish_source_summary({.errors = 3}, "x", "session(s)", "files")),
            "3 session(s) could not be read and none were indexed; the unreadable files are named above");
}

}  // namespace
}  // namespace zarvick
