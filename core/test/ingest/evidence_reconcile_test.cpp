/*
 * Checks the reconcile that surrounds a repeated read of a session: it is armed while the old rows
 * are stored, notes what the read writes, and then retires the rows that were not written again.
 * The order is therefore old rows, arm, new writes, retire_unwritten. While one is armed, tracking
 * is on for the thread and a second cannot be armed; destroying it ends the tracking.
 */
#include "ingest/evidence_reconcile.h"

#include "ingest/relationship_edge.h"
#include "ingest/rows.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

constexpr SessionKey RECONCILED("grok", "s");

class Reconcile : public TestStore {
 protected:
  // A test that writes between arming and retiring must keep the result in a variable, since a
  // temporary ends with its statement.
  EvidenceReconcile arm(const ReconcileOptions& options = {}) {
    return must(EvidenceReconcile::arm(store, RECONCILED, options));
  }

  /// A row named `id` in each table of content but the markers, and an edge.
  void write_turn(std::string_view id) {
    must(upsert_session_event(store, {.session = RECONCILED, .event_uid = id}));
    must(upsert_tool_call(store, {.session = RECONCILED, .tool_use_id = id}));
    must(upsert_file_edit(store, {.session = RECONCILED, .tool_use_id = id}));
    must(upsert_relationship_edge(store, {.parent = RECONCILED, .evidence_kind = "folder", .child_session_id = id}));
  }

  void write_prompt(std::string_view text, TextView project = {}) {
    must(insert_history_prompt(store, {.source = "grok", .session_id = "s", .project = project, .prompt = text}));
  }

  // The project is set to the session id, so a prompt that moves here shows in its project whose
  // message claimed it.
  void write_user_message(std::string_view session_id, std::string_view text) {
    must(upsert_session_event(
        store, {.session = {"grok", session_id}, .project = session_id, .text = text, .event_uid = text}));
  }
};

TEST_F(Reconcile, RetiresWhatTheReadNoLongerWritesAndTouchesNothingElse) {
  for (const auto id : {"kept", "gone", "shared"}) write_turn(id);
  must(upsert_session_marker(store, {.session = RECONCILED, .marker_uid = "gone"}));
  must(upsert_relationship_edge(store, {.parent = RECONCILED, .evidence_kind = "other", .child_session_id = "other"}));
  // The second read reports no error state, so this one must be back to NULL after retiring.
  must(set_tool_call_error(store, RECONCILED, "kept", true));
  run("UPDATE session_events SET location = 'both' WHERE event_uid = 'shared'");

  // Limiting edges to one kind of evidence spares the "other" edge, which the read does not write
  // either.
  auto reconcile = arm({.edge_evidence_kind = "folder"});
  const auto changes = store.total_changes();
  // Writing identical rows changes nothing in the database, yet they must count as written or
  // retiring would delete them.
  write_turn("kept");
  EXPECT_EQ(store.total_changes(), changes);
  must(reconcile.retire_unwritten());

  // The row held at both places is not deleted: it loses its local side and stays as remote.
  EXPECT_EQ(rows("SELECT event_uid, location FROM session_events ORDER BY 1"), "kept|local; shared|remote");
  EXPECT_EQ(rows("SELECT tool_use_id, is_error FROM tool_calls"), "kept|NULL");
  EXPECT_EQ(rows("SELECT tool_use_id FROM file_edits UNION ALL SELECT marker_uid FROM session_markers"), "kept");
  EXPECT_EQ(rows("SELECT child_session_id FROM session_relationships ORDER BY 1"), "kept; other");
}

// The two keys agree up to the NUL. Were keys cut there, the unwritten "a" would pass for written;
// the hex shows that the three-byte key alone remains.
TEST_F(Reconcile, KeepsARowWhoseKeyHoldsANul) {
  const std::string key("a\0b", 3);
  write_turn(key);
  write_turn("a");
  auto reconcile = arm();
  write_turn(key);
  must(reconcile.retire_unwritten());
  EXPECT_EQ(rows("SELECT hex(event_uid) FROM session_events"), "610062");
}

// The same write, lacking branch and agent type, keeps the old values when no reconcile is armed
// and clears them when one is. Retiring is not needed for that.
TEST_F(Reconcile, AFullReadErasesWhatAPartialOneKeeps) {
  must(upsert_file_edit(store, {.session = RECONCILED, .tool_use_id = "t", .git_branch = "main"}));
  must(upsert_relationship_edge(store, {.parent = RECONCILED, .child_session_id = "t", .child_agent_type = "explore"}));
  constexpr auto FACTS = "SELECT git_branch, child_agent_type FROM file_edits, session_relationships";
  write_turn("t");
  EXPECT_EQ(rows(FACTS), "main|explore");
  const auto reconcile = arm();
  write_turn("t");
  EXPECT_EQ(rows(FACTS), "NULL|NULL");
}

// The rewritten prompt gets its new project in place. The moved one goes to a session with a user
// message of the same text: a, although b was written first. The third has no such session and is
// deleted.
TEST_F(Reconcile, APromptIsCorrectedMovedOrDeleted) {
  for (const auto text : {"kept", "moved", "gone"}) write_prompt(text);
  for (const auto heir : {"b", "a"}) write_user_message(heir, "moved");
  run("DROP INDEX idx_session_events_ts");  // An older store is not migrated for the lack of it.
  auto reconcile = arm();
  write_prompt("kept", "/new");
  must(reconcile.retire_unwritten());
  EXPECT_EQ(rows("SELECT prompt, session_id, project FROM history ORDER BY id"), "kept|s|/new; moved|a|a");
}

// With this option an unwritten prompt is retired only if the session has a user message of the
// same text, so "remote" stays.
TEST_F(Reconcile, CanSpareThePromptsThatCameFromElsewhere) {
  for (const auto text : {"own", "remote"}) write_prompt(text);
  write_user_message("s", "own");
  must(arm({.only_matching_history = true}).retire_unwritten());
  EXPECT_EQ(rows("SELECT prompt FROM history"), "remote");
}

TEST_F(Reconcile, IsArmedOnceAtATimeAndRetiresNothingWhenAbandoned) {
  // Nothing is stored for the session yet, so arming succeeds but leaves nothing armed.
  EXPECT_FALSE(arm().is_armed());
  write_turn("t");
  {
    const auto abandoned = arm();
    // The failed second attempt must leave the first one's tracking on.
    EXPECT_EQ(error_of(EvidenceReconcile::arm(store, RECONCILED)),
              "evidence reconcile is already armed on this thread");
    EXPECT_TRUE(evidence_tracking());
  }
  EXPECT_FALSE(evidence_tracking());
  EXPECT_EQ(rows("SELECT event_uid FROM session_events"), "t");
}

}  // namespace
}  // namespace zarvick
