/*
 * Runs continuity evidence through the store and checks which relationships between sessions come
 * out of it. A test hands evidence, and at times events, to ingest, which writes them and
 * reconciles that one locator; edges and pending then show the outcome as text. Evidence leads to
 * an edge, waits with a reason, or leads to nothing. The order of the ingests matters, because a
 * later transcript can settle or undo what an earlier one left.
 */
#include "continuity/reconcile.h"

#include "ingest/rows.h"
#include "store/schema/names.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

constexpr ContinuitySource SOURCE{"claude", "transcript", CLAUDE_UID_UNMATCHED};

class Continuity : public TestStore {
 protected:
  /// Does what a sweep does for one transcript: writes its records and its evidence, then reconciles.
  void ingest(std::string locator, std::optional<ContinuityEvidence> evidence,
              const std::vector<SessionEventRow>& events = {}) {
    // Fills in the source and locator here so that the cases can leave them out.
    if (evidence) std::tie(evidence->source, evidence->locator) = std::pair("claude", locator);
    // The scope is opened before anything is written and handed to the reconciling step after both
    // writes.
    const auto scope = must(begin_continuity_scope(store, "claude", locator));
    for (const auto& event : events) must(upsert_session_event(store, event));
    must(record_continuity_evidence(store, "claude", locator, evidence));
    must(reconcile_continuity_scope(store, SOURCE, locator, scope));
  }

  std::string edges() {
    return rows(
        "SELECT parent_session_id, relationship_uid, child_session_id, evidence_ref, origin_session_id, spawned_at_ms "
        "FROM session_relationships ORDER BY 1, 2");
  }

  std::string pending() {
    return rows("SELECT locator, pending_reason FROM session_continuity_evidence WHERE pending_reason NOT NULL");
  }
};

TEST_F(Continuity, EdgesFollowWhatTheTranscriptSaysNow) {
  // All cases go to the same locator in turn, so each expected text also shows that the edges of
  // the case before are gone. In the first, the target "s" is the session itself and yields no
  // edge. In the second, "p" has its own reference and time, while "q" falls back to
  // "forkSessionId" and to the first time, 10. The last points at itself twice and leaves nothing.
  const std::pair<ContinuityEvidence, std::string_view> cases[] = {
      {{.first_parent_uuid = "unknown", .explicit_continuation_targets = {"s", "t"}, .explicit_source_session_id = "o"},
       "t|continuation:s|s|continuedFromSessionId|o|10"},
      {{.explicit_fork_targets = {"p", "q"}, .explicit_fork_refs = {{"p", "key"}}, .explicit_fork_ts_ms = {{"p", 20}}},
       "p|fork:s|s|key|p|20; q|fork:s|s|forkSessionId|q|10"},
      {{.has_resume_marker = true, .resume_target = "r"}, "r|resume:s|s|resume-marker|r|10"},
      {{.explicit_source_session_id = "o"}, "o|fork:s|s|sourceSessionId|o|10"},
      {{.has_resume_marker = true, .resume_target = "s", .explicit_source_session_id = "s"}, ""},
  };
  for (auto [evidence, expected] : cases) {
    evidence.session_id = "s";
    evidence.first_ts_ms = 10;
    ingest("/s", evidence);
    EXPECT_EQ(edges(), expected);
    EXPECT_EQ(pending(), "");
  }
}

TEST_F(Continuity, WaitsForTheParentRecordUnderEitherOfItsNames) {
  ingest("/b", {{.session_id = "b", .first_parent_uuid = "u1"}});
  EXPECT_EQ(pending(), "/b|parent record u1 is not indexed in any session yet");
  ingest("/c", {{.session_id = "c", .first_parent_uuid = "u2"}});

  // Neither "/b" nor "/c" is ingested again: the arrival of the records settles both. "u1" is
  // found as a message id, "u2" through the event uid "u2:0".
  ingest("/a", {{.session_id = "a"}},
         {{.session = {"claude", "a"}, .message_id = "u1", .event_uid = "x"},
          {.session = {"claude", "a"}, .message_id = "other", .event_uid = "u2:0"}});
  EXPECT_EQ(edges(), "a|continuation:b|b|u1|NULL|NULL; a|continuation:c|c|u2|NULL|NULL");
  EXPECT_EQ(pending(), "");
}

TEST_F(Continuity, FilesThatShareAnOriginAreForksOnlyWhileThereAreTwo) {
  constexpr auto ALONE = "/x|only one transcript claims origin s; a fork needs a sibling";
  // The session id "s" is the origin that the file claims, and "x" is the id of the file itself.
  ingest("/x", {{.session_id = "s", .file_session_id = "x"}});
  EXPECT_EQ(pending(), ALONE);

  ingest("/y", {{.session_id = "s", .file_session_id = "y"}});
  EXPECT_EQ(edges(), "s|fork:x|NULL|sharedSessionId|s|NULL; s|fork:y|NULL|sharedSessionId|s|NULL");
  EXPECT_EQ(pending(), "");

  // Without evidence "/y" no longer claims the origin. Both edges must go, and "/x" waits again
  // although it was not touched.
  ingest("/y", std::nullopt);
  EXPECT_EQ(edges(), "");
  EXPECT_EQ(pending(), ALONE);
}

TEST_F(Continuity, AFullPassReadsDamagedEvidenceAsEmpty) {
  must(upsert_continuity_evidence(store, {.source = "claude", .locator = "/s", .session_id = "s"}));
  EXPECT_EQ(rows("SELECT explicit_targets_json FROM session_continuity_evidence"),
            R"({"continuation":[],"continuation_ts_ms":{},"fork":[],"fork_refs":{},"fork_ts_ms":{},"source":null})");
  // The first value cannot be parsed at all; the second is valid JSON but holds a number. Neither
  // may make the pass fail.
  run("UPDATE session_continuity_evidence SET explicit_targets_json = '{', in_log_session_ids_json = '[1]'");
  must(reconcile_pending_continuity(store, SOURCE));
  EXPECT_EQ(pending(), "");
}

}  // namespace
}  // namespace zarvick
