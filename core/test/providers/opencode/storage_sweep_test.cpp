/*
 * Builds a small tree of OpenCode storage files, sweeps it into a test store and checks what a
 * failed session leaves behind. The fixture writes the tree under the storage root, imports it
 * through one SyncState and reads the prompts back from the store. Because store and state outlive
 * a sweep, a second one shows what the first remembered as done.
 */
#include "providers/opencode/storage_sweep.h"

#include <gtest/gtest.h>

#include "ingest/sync_state.h"
#include "json/write.h"
#include "support/test_store.h"

namespace zarvick::opencode {
namespace {

class OpenCodeStorageSweepTest : public TestStore {
 protected:
  void write_json(std::string_view relative, const json::Object& value) {
    const std::string path = join_path(roots.storage, relative);
    must(create_directories(*parent_path(path)));
    must(write_file(path, json::to_text(value)));
  }

  /// Session "ses_{name}" with one prompt, whose text is the name.
  void write_session(std::string_view name) {
    const std::string id = fmt::format("ses_{}", name);
    const std::string message = id + "-m1";
    const json::Object time{{"created", 1'738'324'800'000}, {"updated", 1'738'324'801'000}};
    write_json(fmt::format("session/shop/{}.json", id), {{"id", id}, {"directory", "/src/shop"}, {"time", time}});
    write_json(fmt::format("message/{}/{}.json", id, message),
               {{"id", message}, {"role", "user"}, {"time", json::Object{{"created", 1'738'324'801'000}}}});
    write_json(fmt::format("part/{}/{}-p1.json", message, message), {{"type", "text"}, {"text", name}});
  }

  Result<uint64_t> sweep() {
    // The problems are made anew for each sweep, so only the store and the state carry anything
    // from one to the next.
    SweepProblems problems;
    const SweepScope scope;
    SweepContext context{store, state, providers, scope, problems, {}};
    SweepState sweep_state(context);
    return import_opencode_storage_dir(sweep_state, roots);
  }

  std::string prompts() { return rows("SELECT session_id, text FROM session_events ORDER BY 1"); }

  // Members are initialised in the order they stand: the provider roots and the storage roots are
  // made from this home, so it must come before them.
  Home home{directory.path(), false};
  ProviderRoots providers{.home = home};
  Roots roots = Roots::of(home);
  SyncState state = SyncState::load(path_of("state.json"), {});
};

TEST_F(OpenCodeStorageSweepTest, ASessionThatFailsToBeWrittenCostsOnlyItself) {
  for (const auto* name : {"a", "b", "c"}) write_session(name);
  // The store refuses b's event, in the middle of writing b.
  run("CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON session_events WHEN NEW.session_id = 'ses_b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_NE(error_of(sweep()).find("ses_b.json"), std::string::npos);
  EXPECT_EQ(prompts(), "ses_a|a; ses_c|c");
  EXPECT_EQ(rows("SELECT session_id FROM sessions ORDER BY 1"), "ses_a; ses_c");
  // The refused write must not leave its transaction open.
  EXPECT_FALSE(store.in_transaction());
  // Only the two sessions that were written are remembered, so the next sweep takes up ses_b
  // again.
  EXPECT_EQ(state["opencode_tree_sessions_v1"].members().size(), 2u);

  run("DROP TRIGGER refuse_b");
  must(sweep());
  // Once each: the sessions already imported are not doubled by the second sweep.
  EXPECT_EQ(prompts(), "ses_a|a; ses_b|b; ses_c|c");
  EXPECT_EQ(state["opencode_tree_sessions_v1"].members().size(), 3u);
}

}  // namespace
}  // namespace zarvick::opencode
