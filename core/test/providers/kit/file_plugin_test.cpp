/*
 * Drives the shared sweep of file-based sources through a small plugin whose files each hold one
 * JSON payload. The plugin supplies discovery, capture and normalization, and the inherited sweep
 * joins them with the store and the stamps. A fixture keeps store, state and traits across sweeps,
 * so a test sweeps, changes files or traits, and sweeps again to see what is read, kept or
 * retired. The later tests call the helpers for retirement, roots, event order and remote-backed
 * rows directly.
 */
#include "providers/kit/files/file_plugin.h"

#include <gtest/gtest.h>

#include "base/sweep_control.h"
#include "ingest/sync_state.h"
#include "json/parse.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/native_order.h"
#include "providers/kit/write/remote_guard.h"
#include "providers/kit/write/retirement.h"
#include "sql/transaction.h"
#include "support/test_store.h"

namespace zarvick::kit {
namespace {

/// Each file of the root is a payload {"sid", "text", "partial"}, and stands for one prompt.
class NotesPlugin : public FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  // The filter is applied while listing, so a file outside it never becomes a candidate. The limit
  // is ignored, and a failed listing ends the discovery with its error.
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t>) override {
    Candidates candidates;
    for (const auto& root : TRY(existing_roots(context, label()))) {
      for (const auto& entry : TRY(list_directory(root))) {
        if (is_selected(context, entry.path)) candidates.push_back(TRY(file_candidate(source_name(), entry.path)));
      }
    }
    return candidates;
  }

  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext&, sql::Connection*,
                                                     const DiscoveryCandidate&) override {
    return std::nullopt;
  }

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override {
    return ProviderSnapshot{.payload = json::parse_or_absent(TRY(read_rooted_file(roots, source_name(), locator)))};
  }

  // The text also serves as message id and event uid, so a changed text is a new event and not an
  // edit of the old one. A payload without it fails here.
  Result<void> normalize(const json::Value& payload, SessionRows& rows) const override {
    const auto text = TRY(Fields{label()}.required_text(payload, "text"));
    rows.add_event({.message_id = text, .ts_ms = 1, .text = text, .event_uid = text});
    rows.summary.activity.include(1);
    return {};
  }
};

class FilePluginTest : public TestStore {
 protected:
  // The root must exist even for a test that writes no file into it.
  FilePluginTest() { must(create_directories(root)); }

  std::string file(std::string_view id) const { return join_path(root, fmt::format("{}.jsonl", id)); }

  // The id is both the file's name and the "sid" inside it. Values go into the JSON unescaped, so
  // they must hold no quote or backslash.
  void write(std::string_view id, std::string_view text, bool partial = false) {
    must(write_file(file(id), fmt::format(R"({{"sid":"{}","text":"{}","partial":{}}})", id, text, partial)));
  }

  Result<SweepReport> sweep(PathFilter filter = {}) {
    SweepProblems problems;
    const SweepScope scope;
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    // The plugin is built from the current traits each time, which lets a test change them between
    // two sweeps.
    return NotesPlugin(traits).sweep(context);
  }

  std::string texts() { return join(must(store.all<std::string>("SELECT text FROM session_events ORDER BY 1")), " "); }

  // Declared before the roots, whose initializer reads it.
  std::string root = join_path(directory.path(), "notes");
  ProviderRoots roots{.home = {directory.path()}, .plugins = {{"notes", {.roots = {root}}}}};
  SyncState state = SyncState::load(join_path(directory.path(), "state.json"), {});
  FileTraits traits{.label = {"notes", "Notes", "NOTES"}, .version_tag = "v1", .stamps_section = "stamps"};
};

TEST_F(FilePluginTest, ANarrowedSweepLeavesTheOtherFilesAndTheirStampsAlone) {
  for (const auto* id : {"a", "b", "c"}) write(id, id);
  must(sweep());
  write("a", "aa");
  write("b", "bb");
  must(remove_file(file("c")));
  // Both the new text of b and the loss of c lie outside the filter, so the store keeps "b" and
  // "c" and all three stamps remain.
  must(sweep({{file("a")}}));
  EXPECT_EQ(texts(), "aa b c");
  EXPECT_EQ(state["stamps"].members().size(), 3u);
}

TEST_F(FilePluginTest, CancellingKeepsWhatWasCommittedButNoStamps) {
  write("a", "a");
  write("b", "b");
  // Turns true once the first session is counted, so the sweep stops before b.
  const SweepControlScope control({.cancel_hook = [&] { return number("SELECT count(*) FROM sessions") > 0; }});
  EXPECT_EQ(error_of(sweep()), "local capture cancelled");
  EXPECT_EQ(texts(), "a");
  // With no stamps saved, nothing marks a as done, although its session is already in the store.
  EXPECT_TRUE(state["stamps"].is_absent());
}

TEST_F(FilePluginTest, ANewVersionReadsEveryFileAgain) {
  write("a", "a");
  must(sweep());
  // The file itself does not change, so the text can return to "a" only if the new version tag
  // makes the sweep read it again.
  run("UPDATE session_events SET text = 'old'");
  traits.version_tag = "v2";
  must(sweep());
  EXPECT_EQ(texts(), "a");
}

TEST_F(FilePluginTest, APartialCaptureIsHeldBackOnlyFromASessionWithEvidence) {
  static constexpr KeyedTable EVIDENCE[] = {EVENTS_TABLE};
  // A partial capture is skipped when its session already has rows in one of these tables. Here
  // "stored" has an event and keeps "kept", while "new" has none and is written.
  traits.partial = {.in_sweep = OnPartial::Skip, .protects = EVIDENCE};
  write("gone", "gone");
  write("stored", "kept");
  must(sweep());
  must(remove_file(file("gone")));
  write("stored", "", true);
  write("new", "merged", true);
  // The session of the removed file is retired even though this sweep leaves two unsettled.
  EXPECT_EQ(must(sweep()).unsettled, 2u);
  EXPECT_EQ(texts(), "kept merged");
}

TEST_F(FilePluginTest, ASourcesOwnProofMustCoverEveryKnownPath) {
  for (const auto* id : {"a", "b"}) write(id, id);
  must(sweep());
  // Gives b a known path that differs from the one in the catalog. The proof below calls it not
  // gone, which is enough to keep b, while each path of a counts as gone.
  run("UPDATE session_presences SET raw_locator = 'alive' WHERE session_id = 'b'");
  must(retire_proven_sessions(store, "notes",
                              {.counts_catalog_path = [](auto) { return true; },
                               .is_gone = [](auto, auto path) -> Result<bool> { return path != "alive"; }}));
  EXPECT_EQ(texts(), "b");
}

TEST_F(FilePluginTest, OnlyAPlainPathBelowARootCanBeProvenGone) {
  // None of these files exists, so the answer depends on the path alone: a wrong extension or a
  // dot-dot rules the proof out.
  const std::pair<std::string_view, bool> cases[] = {
      {"x/gone.jsonl", true}, {"gone.json", false}, {"x/../gone.jsonl", false}, {"/gone.jsonl", false}};
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(must(known_locator_is_retirable(roots, "notes", join_path(root, name), "jsonl")), expected) << name;
  }
}

TEST_F(FilePluginTest, TheDeepestOrTheFirstRootNamesAPath) {
  roots.plugins["notes"].roots = {"/a", "/a/b/", "/a/bc"};
  // The root "/a/b/" wins over "/a" despite its trailing slash and leaves "x/log" to match.
  // "/a/bc" is no ancestor, since roots are compared by whole path parts; for the same reason
  // "/ab/log" below has no root.
  EXPECT_TRUE(split_at_root(roots, "notes", "/a/b/x/log", RootChoice::Deepest)->matches({"*", "log"}));
  EXPECT_EQ(split_at_root(roots, "notes", "/a/b/x/log", RootChoice::First)->root, "/a");
  EXPECT_FALSE(split_at_root(roots, "notes", "/a/b/../log", RootChoice::Deepest)->matches({"*", "log"}));
  EXPECT_FALSE(split_at_root(roots, "notes", "/ab/log", RootChoice::Deepest));
  roots.plugins["notes"].roots = {"/w/a/../b"};
  EXPECT_EQ(NotesPlugin(traits).configured_roots(roots).at(0).path, "/w/b");
}

TEST_F(FilePluginTest, TheGuardAndTheReorderingCheckHowTheyAreCalled) {
  const SessionKey session{"grok-bot", "s"};
  // Both places name the uid "e". The duplicate is reported only inside a transaction, because the
  // check for the transaction comes first.
  const EventPlace twice[] = {{1, "e"}, {2, "e"}};
  EXPECT_EQ(error_of(snapshot_remote_backed_rows(store, session)), "GROK-BOT_SHARED_GUARD_TRANSACTION_REQUIRED");
  EXPECT_EQ(error_of(reorder_events_by_native_order(store, session, twice)), "FILE_HISTORY_ORDER_TRANSACTION_REQUIRED");
  const auto transaction = must(sql::Transaction::immediate(store));
  EXPECT_EQ(error_of(reorder_events_by_native_order(store, session, twice)),
            "FILE_HISTORY_DUPLICATE_ORDER_UID: desired event identities must be unique");
}

TEST_F(FilePluginTest, TheGuardNamesARemoteBackedPromptThatChanged) {
  // The evidence repeats the prompt and the time -5 of the history row, which ties the two
  // together. The backslashes reach the JSON as written, since neither the raw string nor SQL
  // interprets them.
  run(R"(INSERT INTO history (source, session_id, prompt, timestamp_ms) VALUES ('notes', 's', 'say "hi"', -5);
    INSERT INTO session_observations (source, session_id, location, connector_id, connector_instance, updated_ms)
    VALUES ('notes', 's', 'remote', 'web', 'one', 0);
    INSERT INTO observation_evidence (source, session_id, location, connector_id, connector_instance, evidence_uid, payload_json)
    VALUES ('notes', 's', 'remote', 'web', 'one', 'h',
      '{"item":{"managed":true,"record":{"kind":"history","payload":{"prompt":"say \"hi\"","timestamp_ms":-5}}}}'))");
  const auto transaction = must(sql::Transaction::immediate(store));
  const auto prior = must(snapshot_remote_backed_rows(store, {"notes", "s"}));
  // Nothing has changed since the snapshot, so the guard must pass here, or the later error would
  // prove little.
  must(guard_remote_backed_evidence(store, {"notes", "s"}, prior));
  // The project is not part of the evidence, yet changing it is a conflict: the guard compares the
  // row with its snapshot.
  run("UPDATE history SET project = 'p'");
  EXPECT_EQ(error_of(guard_remote_backed_evidence(store, {"notes", "s"}, prior)),
            R"(NOTES_SHARED_EVIDENCE_CONFLICT: native rewrite changes remote-backed history [-5,"say \"hi\""]; )"
            "prior snapshot retained, retry after ownership is reconciled");
}

}  // namespace
}  // namespace zarvick::kit
