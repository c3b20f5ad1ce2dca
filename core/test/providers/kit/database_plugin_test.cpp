// What only C++ callers ask of the SQLite sources: path filters, cancellation, inventories, places to watch.

#include "providers/kit/database/database_plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/sweep_control.h"
#include "ingest/sync_state.h"
#include "providers/goose/descriptor.h"
#include "providers/hermes/descriptor.h"
#include "providers/kilo/descriptor.h"
#include "support/test_store.h"

namespace zarvick::kit {
namespace {

// Holds a store, a sync state and two configured Kilo databases, "a" and "b". Neither file exists
// until a test writes it, so a test also chooses which databases are missing.
class DatabasePluginTest : public TestStore {
 protected:
  // The cast is unchecked, so the descriptor's connector must really build a DatabasePlugin.
  // Releasing the old pointer hands ownership to the new one.
  static std::unique_ptr<DatabasePlugin> plugin_of(const SourceDescriptor& source) {
    return std::unique_ptr<DatabasePlugin>(static_cast<DatabasePlugin*>(source.connector().release()));
  }

  /// A Kilo database with two empty sessions, titled "{name}1" and "{name}2".
  void write(std::string_view name) {
    constexpr std::string_view SCRIPT = R"(
      CREATE TABLE session (id, title, directory, parent_id, time_created, time_updated);
      CREATE TABLE message (id, session_id, time_created, data);
      CREATE TABLE part (id, message_id, session_id, time_created, data);
      INSERT INTO session VALUES ('1', '{0}1', '', NULL, 0, 0), ('2', '{0}2', '', NULL, 0, 0))";
    auto database = must(sql::Connection::open(path_of(name), {.access = sql::Access::Create}));
    must(database.execute_script(fmt::format(SCRIPT, name)));
  }

  // Plugin, problems and context are new for each call, while store and state stay, so a second
  // sweep meets what the first one left.
  Result<SweepReport> sweep(PathFilter filter = {}) {
    SweepProblems problems;
    const SweepScope scope;
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    return plugin_of(kilo::DESCRIPTOR)->sweep(context);
  }

  std::string titles() { return rows("SELECT title FROM sessions ORDER BY 1"); }

  // Replaces the source's configured roots for the rest of the test. A place without a file name
  // is shown as "*", and the temporary directory as "~".
  std::string places_of(const SourceDescriptor& source, std::vector<std::string> configured) {
    roots.plugins[std::string(source.source)].roots = std::move(configured);
    std::vector<std::string> places;
    for (const auto& place : plugin_of(source)->configured_roots(roots)) {
      places.push_back(fmt::format("{} {}", place.path, place.file_name.value_or("*")));
    }
    return replace_all(join(places, "; "), directory.path(), "~");
  }

  ProviderRoots roots{.home = {directory.path()}, .plugins = {{"kilo", {.roots = {path_of("a"), path_of("b")}}}}};
  SyncState state = SyncState::load(path_of("state.json"), {});
};

TEST_F(DatabasePluginTest, ANarrowedSweepWritesAndRetiresOnlyTheSelectedDatabases) {
  write("a");
  write("b");
  // "a-shm" is a side file of SQLite and selects its database "a". "b-wal2" is not one of b's side
  // files, so b stays unread.
  must(sweep({{path_of("a-shm"), path_of("b-wal2")}}));
  EXPECT_EQ(titles(), "a1; a2");
  must(remove_file(path_of("a")));
  // The file of "a" is gone by now, but the filter does not select it, so its sessions stay until
  // the directory itself is swept.
  must(sweep({{path_of("b")}}));
  EXPECT_EQ(titles(), "a1; a2; b1; b2");
  must(sweep({{directory.path()}}));
  EXPECT_EQ(titles(), "b1; b2");
}

TEST_F(DatabasePluginTest, AFailureHoldsBackTheRetirementOfAnotherDatabase) {
  write("a");
  must(sweep());
  must(remove_file(path_of("a")));
  // SQLite takes an empty file for a database without tables, so b has no sessions table to read
  // and counts as unsettled.
  must(write_file(path_of("b"), ""));
  EXPECT_EQ(must(sweep()).unsettled, 1u);
  EXPECT_EQ(titles(), "a1; a2");
}

TEST_F(DatabasePluginTest, CancellingKeepsTheSessionsThatWereCommitted) {
  write("a");
  // The sessions share a transaction, which a cancellation commits.
  const SweepControlScope control({.cancel_hook = [&] { return !titles().empty(); }});
  EXPECT_EQ(error_of(sweep()), "local capture cancelled");
  EXPECT_EQ(titles(), "a1");
}

TEST_F(DatabasePluginTest, ADatabaseThatLeadsOutOfItsRootIsNotStamped) {
  roots.plugins["hermes"].roots = {path_of("h")};
  must(create_directories(path_of("h")));
  write("elsewhere");
  // A relative target is resolved from the link's own directory, so this leads from "h" to
  // "elsewhere" beside it, outside the root.
  ASSERT_EQ(symlink("../elsewhere", path_of("h/state.db").c_str()), 0);
  EXPECT_EQ(error_of(plugin_of(hermes::DESCRIPTOR)->inventory_candidates({.roots = roots, .store = store})),
            "SESSION_SOURCE_MISMATCH: catalog locator does not belong to the hermes provider root");
}

TEST_F(DatabasePluginTest, EachLayoutNamesItsPlacesToWatch) {
  must(create_directories(path_of("h/profiles/work")));
  must(write_file(path_of("h/profiles/work/state.db"), ""));
  EXPECT_EQ(places_of(hermes::DESCRIPTOR, {path_of("h")}),
            "~/h state.db; ~/h/profiles/work/state.db state.db; ~/h/profiles *");
  EXPECT_EQ(places_of(goose::DESCRIPTOR, {"/g"}), "/g/sessions sessions.db");
  // The dot-dot is resolved before the path is split into directory and file name, and "/" yields
  // no place at all.
  EXPECT_EQ(places_of(kilo::DESCRIPTOR, {"/k/x/../b.db", "/"}), "/k b.db");
}

}  // namespace
}  // namespace zarvick::kit
