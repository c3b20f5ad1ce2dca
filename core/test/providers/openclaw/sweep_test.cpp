/*
 * Sweeps a small tree of agents, each with its own session files, and checks what reaches the
 * store and the stamps. Store and state live as long as the fixture, so a test can sweep, alter
 * files or the store, and sweep again. The cases cover narrowed sweeps, cancellation, a session
 * the store refuses, and the places a host should watch.
 */
#include <gtest/gtest.h>

#include "base/sweep_control.h"
#include "ingest/sync_state.h"
#include "providers/openclaw/plugin.h"
#include "providers/openclaw/roots.h"
#include "support/test_store.h"

namespace zarvick::openclaw {
namespace {

class OpenClawSweepTest : public TestStore {
 protected:
  std::string sessions_of(std::string_view agent) const { return join_path(agents, agent, "sessions"); }
  std::string file(std::string_view agent, std::string_view id) const {
    return join_path(sessions_of(agent), fmt::format("{}.jsonl", id));
  }

  // Writes a header and one prompt whose text is the id, so an event row shows which file it came
  // from. Writing again with another cwd makes a reread visible in the store.
  void write(std::string_view agent, std::string_view id, std::string_view cwd) {
    must(create_directories(sessions_of(agent)));
    const json::Object header{
        {"type", "session"}, {"version", 3}, {"id", id}, {"cwd", cwd}, {"timestamp", "2026-01-05T09:00:00Z"}};
    const json::Object prompt{{"role", "user"}, {"content", json::Array{json::Object{{"type", "text"}, {"text", id}}}}};
    const json::Object message{
        {"type", "message"}, {"id", "e1"}, {"timestamp", "2026-01-05T09:00:01Z"}, {"message", prompt}};
    must(write_file(file(agent, id), json::to_text(header) + '\n' + json::to_text(message) + '\n'));
  }

  Result<kit::SweepReport> sweep(PathFilter filter = {}) {
    SweepProblems problems;
    const SweepScope scope;
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    return Plugin({LABEL, VERSION_TAG}).sweep(context);
  }

  std::string sessions() { return rows("SELECT session_id, cwd FROM sessions ORDER BY 1"); }

  // Declared before the roots, which are derived from it.
  Home home{directory.path(), false};
  ProviderRoots roots{.home = home, .plugins = {{"openclaw", default_roots(home)}}};
  std::string agents = path_of(".openclaw/agents");
  SyncState state = SyncState::load(path_of("state.json"), {});
};

TEST_F(OpenClawSweepTest, ANarrowedSweepReadsAndRetiresOnlyWhatItSelects) {
  for (const auto* id : {"a", "b", "c"}) write("main", id, "/old");
  write("ops", "a", "/old");
  must(sweep());
  for (const auto* id : {"a", "b"}) write("main", id, "/newer");
  write("ops", "a", "/newer");
  must(remove_file(file("main", "c")));

  must(sweep({{file("main", "a")}}));
  EXPECT_EQ(sessions(), "main:a|/newer; main:b|/old; main:c|/old; ops:a|/old");
  // "sessions.json" selects its whole directory, so b is read although it is not named. The ops
  // agent keeps "/old", because its files lie in another directory.
  must(sweep({{join_path(sessions_of("main"), "sessions.json"), file("main", "c")}}));
  EXPECT_EQ(sessions(), "main:a|/newer; main:b|/newer; ops:a|/old");
  // The section still counts the four files of the first sweep, though the session of c is
  // retired.
  EXPECT_EQ(state["openclaw_legacy_stamps"].members().size(), 4u);
}

TEST_F(OpenClawSweepTest, CancellingKeepsWhatWasCommittedButNoStamps) {
  for (const auto* id : {"a", "b"}) write("main", id, "/");
  // Turns true as soon as one session is stored, so b is never written.
  const SweepControlScope control({.cancel_hook = [&] { return number("SELECT count(*) FROM sessions") > 0; }});
  EXPECT_EQ(error_of(sweep()), "local capture cancelled");
  EXPECT_EQ(sessions(), "main:a|/");
  EXPECT_TRUE(state["openclaw_legacy_stamps"].is_absent());
}

TEST_F(OpenClawSweepTest, ASessionThatFailsToBeWrittenCostsOnlyItself) {
  for (const auto* id : {"a", "b", "c"}) write("main", id, "/");
  // The store refuses b's event, in the middle of writing b.
  run("CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON session_events WHEN NEW.session_id = 'main:b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto report = must(sweep());
  EXPECT_EQ(report.unsettled, 1u);
  EXPECT_EQ(rows("SELECT session_id, text FROM session_events ORDER BY 1"), "main:a|a; main:c|c");
  EXPECT_EQ(sessions(), "main:a|/; main:c|/");
  EXPECT_FALSE(store.in_transaction());
  // The missing stamp is what lets the next sweep read b again, although its file has not changed.
  EXPECT_TRUE(state["openclaw_legacy_stamps"][file("main", "b")].is_absent());

  run("DROP TRIGGER refuse_b");
  must(sweep());
  EXPECT_EQ(rows("SELECT session_id, text FROM session_events ORDER BY 1"), "main:a|a; main:b|b; main:c|c");
  EXPECT_EQ(state["openclaw_legacy_stamps"].members().size(), 3u);
}

TEST_F(OpenClawSweepTest, AHostWatchesEachStoreAndTheAgentsDirectory) {
  write("ops", "a", "/");
  must(create_directories(agents + "/main/agent"));
  // An empty file is enough here, since the place is named without a sweep.
  must(write_file(agents + "/main/agent/openclaw-agent.sqlite", ""));
  std::vector<std::string> places;
  for (const auto& [path, name] : Plugin({LABEL, VERSION_TAG}).configured_roots(roots))
    places.push_back(path + '|' + name.value_or(""));
  // The database is watched by its file name. The other two places have none and stand for whole
  // directories, the last of them above the agents.
  EXPECT_EQ(places,
            (std::vector{agents + "/main/agent|openclaw-agent.sqlite", agents + "/ops/sessions|", agents + '|'}));
}

}  // namespace
}  // namespace zarvick::openclaw
