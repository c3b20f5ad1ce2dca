/*
 * Checks the functions that write and remove single rows of a session: events, tool calls,
 * prompts, markers and relationship edges. The tests write a key twice or more and read the
 * columns back as text, with a bar between columns and a semicolon between rows. What matters is
 * what the later write does with a value it lacks: some columns are cleared, some kept, and some
 * kept only for certain sources. Removal concerns the local side, so a row that is also held
 * remotely has to survive it.
 */
#include "ingest/rows.h"

#include "ingest/presence.h"
#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"
#include "ingest/sweep_write.h"
#include "ingest/tool_result_facts.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

constexpr SessionKey SESSION("claude", "s");

using Rows = TestStore;

TEST_F(Rows, AnEventStoresEachFieldInItsColumnAndARewriteClearsThem) {
  // The fields are set by position and nearly all have values of their own, so two swapped columns
  // would show in the comparison.
  const ToolResultFacts facts{"call", 3, true, "hash", 4, 5, ResultStatus::Errored, "origin", "signal", "sub", "agent"};
  // The nullopt lets the last value, "fallback", reach stop_reason, while "unused" turns up in
  // none of the selected columns.
  must(upsert_session_event(store, {SESSION,
                                    "project",
                                    "/cwd",
                                    "branch",
                                    "message",
                                    "parent",
                                    7,
                                    Role::ToolResult,
                                    EventKind::ToolResult,
                                    "text",
                                    "model",
                                    "tokens",
                                    "provider",
                                    "uid",
                                    &facts,
                                    "request",
                                    "remote id",
                                    std::nullopt,
                                    "version",
                                    true,
                                    false,
                                    "turn",
                                    "span",
                                    "raw",
                                    ControlKind::Meta,
                                    "own tokens",
                                    "unused",
                                    "fallback"}));
  constexpr auto COLUMNS =
      "SELECT id, project, project_key, project_key_method, cwd, git_branch, message_id, parent_id, ts_ms, role, kind, "
      "text, model, token_json, provider, tool_use_id, payload_bytes, payload_truncated, payload_hash, call_index, "
      "event_index, result_status, event_source, error_signal, subagent_session_id, agent_id, request_id, "
      "provider_message_id, stop_reason, agent_version, is_sidechain, is_meta, turn_id, request_span, "
      "raw_facts_version, raw_kind, control_kind, record_token_json, location FROM session_events";
  EXPECT_EQ(rows(COLUMNS),
            "1|project|/cwd|path|/cwd|branch|message|parent|7|tool_result|tool_result|text|model|tokens|provider|call|"
            "3|1|hash|4|5|errored|origin|signal|sub|agent|request|remote id|fallback|version|1|0|turn|span|5|raw|meta|"
            "own tokens|local");

  // A remote row that is written locally becomes "both". The bare second write keeps the id, so
  // the row is updated in place, and it keeps the project key although it has no cwd; the other
  // optional fields fall to NULL or their defaults.
  run("UPDATE session_events SET location = 'remote'");
  must(upsert_session_event(store, {.session = SESSION, .event_uid = "uid"}));
  EXPECT_EQ(replace_all(rows(COLUMNS), "NULL|", ""), "1|/cwd|path||0|user|text|5|both");
  EXPECT_EQ(rows("SELECT session_id, location FROM session_presences"), "s|local");
}

// The second write has no usage. It clears what claude stored, while codex and grok keep theirs;
// the rows come back in that order of sources.
TEST_F(Rows, OnlySourcesThatAttachUsageLaterKeepIt) {
  for (const auto source : {"claude", "codex", "grok"}) {
    must(upsert_session_event(store, {.session = {source, "s"}, .token_json = "{}", .event_uid = "e"}));
    must(upsert_session_event(store, {.session = {source, "s"}, .event_uid = "e"}));
  }
  EXPECT_EQ(rows("SELECT token_json FROM session_events ORDER BY source"), "NULL; {}; {}");
}

// The first event has only its own cwd to take a key from. After the session row is written, the
// next event takes the session's key in spite of its cwd, within the same transaction, so nothing
// learnt for the first event may be reused unchecked. The earlier event keeps /event.
TEST_F(Rows, TheSessionsProjectKeyWinsAsSoonAsItsRowIsWritten) {
  auto unit = must(SweepWriteTransaction::begin(store));
  must(upsert_session_event(store, {.session = SESSION, .cwd = "/event", .event_uid = "before"}));
  must(upsert_session_row(store, {.session = SESSION, .cwd = "/session"}, SessionRowMode::Merge));
  must(upsert_session_event(store, {.session = SESSION, .cwd = "/event", .event_uid = "after"}));
  EXPECT_EQ(rows("SELECT project_key FROM session_events ORDER BY id"), "/event; /session");
}

// Null means unknown here: it leaves the 1 in place, whereas an explicit false is knowledge and
// turns it into 0.
TEST_F(Rows, AnUnknownErrorStateNeverOverwritesAKnownOne) {
  const auto write = [&](std::optional<bool> is_error) {
    must(upsert_tool_call(store, {.session = SESSION, .tool_use_id = "t", .name = "Bash", .is_error = is_error}));
    return rows("SELECT is_error FROM tool_calls");
  };
  EXPECT_EQ(write(true), "1");
  EXPECT_EQ(write(std::nullopt), "1");
  EXPECT_EQ(write(false), "0");
}

// A local prompt may lack a session id, and then no presence is written for it. The count returned
// is that of new rows, so the repeat gives 0.
TEST_F(Rows, APromptIsStoredOnceAndARemoteOneNeedsASession) {
  const HistoryPromptRow prompt{.source = "claude", .session_id = "", .prompt = "hello"};
  EXPECT_EQ(error_of(insert_history_prompt(store, prompt, Location::Remote)),
            "remote history requires a non-empty session id");
  EXPECT_EQ(must(insert_history_prompt(store, prompt)), 1u);
  EXPECT_EQ(must(insert_history_prompt(store, prompt)), 0u);
  EXPECT_EQ(rows("SELECT * FROM session_presences"), "");
}

TEST_F(Rows, DroppingOneLocationLeavesTheOthersRows) {
  // The length is given because the literal would otherwise end at the NUL; the exception list has
  // to match all eight bytes.
  const std::string with_nul("kept\0key", 8);
  for (const auto& uid : {std::string("local"), std::string("remote"), std::string("both"), with_nul}) {
    must(upsert_session_marker(store, {.session = SESSION, .marker_uid = uid}));
  }
  // Rows 1 to 3 take their own name as location, while row 4 keeps the default, local.
  run("UPDATE session_markers SET location = marker_uid WHERE id < 4");
  // Only row 1 is deleted and counted. Row 2 has no local side, row 3 goes from both to remote,
  // and row 4 is spared by its key.
  EXPECT_EQ(must(drop_local_rows_except(store, MARKERS_TABLE, SESSION, {with_nul})), 1u);
  EXPECT_EQ(rows("SELECT id, location FROM session_markers ORDER BY id"), "2|remote; 3|remote; 4|local");

  // Where a row held at both places is the only one the local side has, it is still handed to the other.
  run("UPDATE session_markers SET location = 'both' WHERE id = 4");
  // Handing a row over is not a deletion, so the count is 0 although row 4 changes.
  EXPECT_EQ(must(drop_local_rows_except(store, MARKERS_TABLE, SESSION, {})), 0u);
  EXPECT_EQ(rows("SELECT id, location FROM session_markers ORDER BY id"), "2|remote; 3|remote; 4|remote");
  // By now the rows are remote only, so a repeat finds nothing to do.
  EXPECT_EQ(must(drop_local_rows_except(store, MARKERS_TABLE, SESSION, {})), 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM session_markers"), "3");
}

// The session "s" is only local and goes with its presence, but the edges naming it as child and
// as parent both remain. The shared one keeps its row and both presences, the local one too,
// because it is also present remotely.
TEST_F(Rows, AForgottenSessionKeepsItsRelationshipsAndARemoteOneStays) {
  for (const auto id : {"s", "shared"}) must(upsert_session_row(store, {{"claude", id}}, SessionRowMode::Merge));
  must(insert_session_presence(store, {"claude", "shared"}, Location::Remote));
  must(upsert_relationship_edge(store, {.parent = {"claude", "p"}, .child_session_id = "s"}));
  must(upsert_relationship_edge(store, {.parent = SESSION, .child_session_id = "c"}));

  for (const auto id : {"s", "shared"}) must(forget_local_session(store, {"claude", id}));
  EXPECT_EQ(rows("SELECT session_id FROM sessions"), "shared");
  EXPECT_EQ(rows("SELECT session_id FROM session_presences"), "shared; shared");
  EXPECT_EQ(rows("SELECT parent_session_id, child_session_id FROM session_relationships ORDER BY 1"), "p|s; s|c");
}

TEST_F(Rows, AnEdgeReplacesItsPlaceholderAndForgetsNothing) {
  constexpr auto EDGES =
      "SELECT relationship_uid, identity_status, child_agent_type, child_model FROM session_relationships";
  // Without a child id the edge is identified by its evidence, as a placeholder marked unlinked.
  RelationshipEdgeRow edge{.parent = SESSION, .evidence_kind = "log", .evidence_locator = "/a"};
  must(upsert_relationship_edge(store, edge));
  EXPECT_EQ(rows(EDGES), "evidence:log:/a|unlinked|NULL|NULL");

  // A known child changes the identity to child:c. The placeholder must give way to it, or the
  // session would end with two edges for one child.
  edge.child_session_id = "c";
  auto richer = edge;
  richer.child_agent_type = "explore";
  richer.child_model = "small";
  must(upsert_relationship_edge(store, richer));
  const auto changes = store.total_changes();
  // The poorer edge lacks agent type and model. Their absence must not erase them, and the
  // unchanged count shows that no row was touched at all.
  must(upsert_relationship_edge(store, edge));
  EXPECT_EQ(store.total_changes(), changes);

  // This flag makes the missing model count as a value, so child_model becomes NULL while the
  // agent type, which has no such request, stays.
  edge.replace_child_model = true;
  must(upsert_relationship_edge(store, edge));
  EXPECT_EQ(rows(EDGES), "child:c|observed|explore|NULL");
}

}  // namespace
}  // namespace zarvick
