/*
 * Checks what becomes of a catalogued session when several reads describe it differently: which
 * values widen, which are replaced, and which file owns the row. The tests mix two ways of writing
 * the same row, discovery and direct upsert, then look at the stored columns. Results depend on
 * the order of the writes, on whether the stored file is on disk, and on whether a write is local
 * or remote.
 */
#include "ingest/catalog_owner.h"
#include "ingest/discovered_session.h"
#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

constexpr SessionKey CATALOGUED("claude", "s");

class Catalog : public TestStore {
 protected:
  // The file is really written, because ownership of a row depends on what exists on disk.
  std::string existing_file(std::string_view name) {
    must(write_file(path_of(name), "{}\n"));
    return path_of(name);
  }

  // The session id is overwritten in every case but the source only when left empty, so a test can
  // play another source under the same id.
  CatalogSession discover(CatalogSession found, Location location = Location::Local) {
    if (found.source.empty()) found.source = CATALOGUED.source;
    found.session_id = CATALOGUED.session_id;
    return must(write_discovered_session(store, found, location));
  }
};

// Merging 100 to 200 with 150 to 300 gives 100 to 300 and keeps the answer that the second write
// lacks. Replacing takes 150 to 300 as given and clears the answer, yet an absent cwd still leaves
// /a in place.
TEST_F(Catalog, MergingWidensARowAndReplacingSetsIt) {
  constexpr auto ROW =
      "SELECT cwd, first_activity_ms, last_activity_ms, last_assistant_text, project_key FROM sessions";
  must(upsert_session_row(store, {CATALOGUED, "/a", {}, 100, 200, "answer"}, SessionRowMode::Merge));
  const SessionRowUpdate later{.session = CATALOGUED, .first_activity_ms = 150, .last_activity_ms = 300};
  must(upsert_session_row(store, later, SessionRowMode::Merge));
  EXPECT_EQ(rows(ROW), "/a|100|300|answer|/a");
  must(upsert_session_row(store, later, SessionRowMode::Replace));
  EXPECT_EQ(rows(ROW), "/a|150|300|NULL|/a");
}

// One path key may follow another, so /b replaces /a, but a key from a repository URL outranks
// both. The later cwd /c cannot displace it, even in Replace mode.
TEST_F(Catalog, AProjectKeyGivesWayOnlyToOneOfNoLowerRank) {
  EXPECT_EQ(discover({.cwd = "/a"}).project_key, "/a");
  EXPECT_EQ(discover({.cwd = "/b"}).project_key, "/b");
  EXPECT_EQ(discover({.repo_url = "https://host/o/r.git"}).project_key, "host/o/r");
  must(upsert_session_row(store, {.session = CATALOGUED, .cwd = "/c"}, SessionRowMode::Replace));
  EXPECT_EQ(rows("SELECT project_key, project_key_method FROM sessions"), "host/o/r|remote");
}

// The child's own cwd would give /a. The refresh finds the parent through the edge and puts its
// key both in the row passed in and in the store.
TEST_F(Catalog, ARefreshInheritsTheParentsKey) {
  must(write_discovered_session(store, {.source = "claude", .session_id = "p", .repo_url = "https://host/o/r"}));
  must(upsert_relationship_edge(store, {.parent = {"claude", "p"}, .child_session_id = "s"}));
  auto row = discover({.cwd = "/a"});
  must(refresh_discovered_project_key(store, row));
  EXPECT_EQ(row.project_key, "host/o/r");
  EXPECT_EQ(rows("SELECT project_key_method FROM sessions WHERE session_id = 's'"), "inherited");
}

TEST_F(Catalog, AFileOwnsItsRowWhileItOrItsCompressedCopyExists) {
  // Only the compressed copy is created; the owner's own path never exists on disk.
  const auto owner = path_of("a.jsonl"), compressed = existing_file("a.jsonl.zst");
  discover({.last_assistant_text = "owner's", .models = {"m"}, .raw_path = owner});
  const CatalogSession rival{.cwd = "/b", .last_assistant_text = "rival's", .models = {"n"}, .raw_path = "/rival"};
  constexpr auto ROW =
      "SELECT cwd, last_assistant_text, models_json, raw_path, raw_locator FROM sessions, session_presences";

  // While the copy exists, the rival may change cwd to /b but not the text, models or paths,
  // whichever way it writes.
  discover(rival);
  must(upsert_session_row(store, {.session = CATALOGUED, .raw_path = "/rival"}, SessionRowMode::Replace));
  EXPECT_EQ(rows(ROW), fmt::format(R"(/b|owner's|["m"]|{0}|{0})", owner));
  must(remove_file(compressed));
  discover(rival);
  EXPECT_EQ(rows(ROW), R"(/b|rival's|["n"]|/rival|/rival)");
}

// Without hooks an existing stored file keeps the row. With this hook a stored database gives way
// to the rival, while a JSON file still holds its ground.
TEST_F(Catalog, AHookLetsADatabaseGiveWay) {
  constexpr CatalogHooks HOOKS{.stored_file_yields = stored_file_is_database};
  discover({.raw_path = path});
  EXPECT_TRUE(must(resolve_catalog_owner(store, CATALOGUED, "/rival", nullptr)));
  EXPECT_FALSE(must(resolve_catalog_owner(store, CATALOGUED, "/rival", &HOOKS)));
  must(store.execute("UPDATE sessions SET raw_path = ?", existing_file("session.json")));
  EXPECT_TRUE(must(resolve_catalog_owner(store, CATALOGUED, "/rival", &HOOKS)));
}

// Between shallow reads the newer title wins. Once the direct upsert has made the row full, a
// shallow read only fills gaps: agent_name becomes a, but 5 to 9 and the title stay.
TEST_F(Catalog, AShallowReadNeverLowersAFullOne) {
  EXPECT_EQ(discover({.first_activity_ms = 5, .title = "first"}).discovery_state, "shallow");
  EXPECT_EQ(discover({.title = "second"}).title, "second");
  must(upsert_session_row(store, {CATALOGUED, {}, {}, 5, 9}, SessionRowMode::Merge));
  EXPECT_FALSE(
      discover({.first_activity_ms = 7, .last_activity_ms = 8, .title = "third", .agent_name = "a"}).from_cache);
  EXPECT_EQ(rows("SELECT first_activity_ms, last_activity_ms, title, agent_name, s.discovery_state, p.discovery_state "
                 "FROM sessions s, session_presences p"),
            "5|9|second|a|full|full");
}

// A local grok read is taken as exact, so 1 to 9 narrows to 3 to 4 and a missing kind clears the
// stored one, which a remote read leaves alone. For grok-bot a missing title keeps the old one,
// and an empty title clears it.
TEST_F(Catalog, SomeSourcesKnowTheirExactWindowKindOrTitle) {
  discover({.source = "grok", .first_activity_ms = 1, .last_activity_ms = 9, .session_kind = "subagent"});
  EXPECT_EQ(discover({.source = "grok"}, Location::Remote).session_kind, "subagent");
  discover({.source = "grok", .first_activity_ms = 3, .last_activity_ms = 4});
  EXPECT_EQ(rows("SELECT first_activity_ms, last_activity_ms, session_kind FROM sessions"), "3|4|NULL");

  discover({.source = "grok-bot", .title = "named"});
  EXPECT_EQ(discover({.source = "grok-bot"}).title, "named");
  EXPECT_EQ(discover({.source = "grok-bot", .title = ""}).title, std::nullopt);
}

// The remote write also gives the old row the local presence it lacked, with the locator taken
// from its raw_path.
TEST_F(Catalog, ARowWithoutPresencesIsLocalAndKeepsItsPathAgainstARemoteWrite) {
  run("INSERT INTO sessions (source, session_id, raw_path) VALUES ('claude', 's', '/local')");
  EXPECT_EQ(discover({.raw_path = "remote:s"}, Location::Remote).raw_path, "/local");
  EXPECT_EQ(rows("SELECT location, raw_locator FROM session_presences ORDER BY 1"), "local|/local; remote|remote:s");
}

}  // namespace
}  // namespace zarvick
