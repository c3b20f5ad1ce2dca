/*
 * Sweeps transcripts written to a temporary home and checks which cursors and events are left,
 * then covers reading ahead, hydrating a single session and the JSON form of the cursor state. The
 * fixture keeps one store, sync state and list of problems for all sweeps of a test, so a later
 * sweep starts from the cursors and flags of the earlier ones. Calling the sweep without a filter
 * covers every file.
 */
#include <gtest/gtest.h>

#include "base/output.h"
#include "base/sweep_control.h"
#include "hydrate/hydrate.h"
#include "ingest/sync_state.h"
#include "providers/claude/cursor_state.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/read_ahead.h"
#include "providers/claude/sweep.h"
#include "providers/claude/upgrades.h"
#include "support/test_store.h"
#include "transcript/cold_read.h"

namespace zarvick::claude {
namespace {

constexpr const SourceDescriptor* SOURCES[] = {&DESCRIPTOR};

// Each such line yields one event, whose message id is the uuid. Tests count events by counting
// lines.
std::string result_line(std::string_view session_id, std::string_view uuid) {
  return fmt::format(
      R"({{"type":"user","sessionId":"{}","uuid":"{}","message":{{"content":[{{"type":"tool_result"}}]}}}})"
      "\n",
      session_id, uuid);
}

class Claude : public TestStore {
 protected:
  Claude() { silence_sync_output(); }

  std::string project_path(std::string_view name) const { return join_path(path_of(".claude/projects/p"), name); }

  void write(std::string_view name, std::string_view text) {
    must(create_directories(*parent_path(project_path(name))));
    must(write_file(project_path(name), text));
  }

  // Hands the result back unchecked, so that a test can also look at the error of a sweep that
  // stops. Each call builds a new context around the fixture's lasting state.
  Result<uint64_t> sweep(PathFilter filter = std::nullopt) {
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    return SWEEP_HOOKS.phases.back().run(context);
  }

  // Joining with an empty name gives the project directory with its closing slash; taking that
  // away leaves short names such as "a.jsonl; b.jsonl".
  std::string cursors() {
    return replace_all(rows("SELECT locator FROM transcript_cursors ORDER BY 1"), project_path(""), "");
  }

  ProviderRoots roots{.home = {.path = directory.path(), .use_environment = false}};
  SyncState state = SyncState::load(sync_state_path(path), SOURCES);
  SweepScope scope;
  SweepProblems problems;
};

TEST_F(Claude, AFilteredSweepReadsOnlyItsSelectionAndClaimsNothingAboutTheRest) {
  write("a.jsonl", result_line("a", "1"));
  write("b.jsonl", result_line("b", "1"));
  // Set beforehand to tell a sweep that leaves the flag alone from one that clears it. Neither
  // file gives a reason to keep it, but only a sweep that has seen both may say so.
  state.set("claude_holding_records", true);
  scope.all = true;
  // With an upgrade pending, a filter would not narrow the sweep.
  mark_read_upgrades_done(state);
  mark_reconciled_upgrades_done(state);

  must(sweep({{project_path("a.jsonl")}}));
  EXPECT_EQ(cursors(), "a.jsonl");
  EXPECT_TRUE(state["claude_holding_records"].is_true());
  EXPECT_EQ(problems.count, 1u);

  // This filter names a directory above both transcripts, so it selects b.jsonl too and the flag
  // can be cleared.
  must(sweep({{directory.path()}}));
  EXPECT_EQ(cursors(), "a.jsonl; b.jsonl");
  EXPECT_TRUE(state["claude_holding_records"].is_false());
}

TEST_F(Claude, AFilteredSweepForgetsOnlyTheVanishedCursorsOfItsSelection) {
  const auto names = {"s.jsonl", "s/subagents/agent-1.jsonl", "s2.jsonl", "s2/subagents/agent-2.jsonl"};
  for (const char* name : names) write(name, result_line("s", name));
  must(sweep());
  for (const char* name : names) must(remove_file(project_path(name)));

  // All four files are gone by now, but none lies under this path, so their cursors must survive
  // although a whole sweep would drop them.
  must(sweep({{path_of("elsewhere")}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM transcript_cursors"), 4);
  // Naming the subagents' directory forgets the cursor of the main transcript s.jsonl as well. The
  // reverse does not hold: the next filter names s2.jsonl and leaves the cursor of its subagent.
  must(sweep({{project_path("s/subagents")}}));
  EXPECT_EQ(cursors(), "s2.jsonl; s2/subagents/agent-2.jsonl");
  must(sweep({{project_path("s2.jsonl")}}));
  EXPECT_EQ(cursors(), "s2/subagents/agent-2.jsonl");
}

TEST_F(Claude, AWholeSweepForgetsTheCursorsOfVanishedTranscriptsAndPassesOverTheRest) {
  // In the order of their locators' bytes, "s-2.jsonl" comes between "s.jsonl" and its subagent.
  const std::pair<const char*, const char*> files[] = {
      {"s.jsonl", "s"}, {"s-2.jsonl", "s2"}, {"s/subagents/agent-1.jsonl", "s"}, {"t.jsonl", "t"}};
  for (const auto& [name, session] : files) write(name, result_line(session, name));
  must(sweep());
  // A cursor that was forgotten and written again has another row.
  const auto kept_rows = [&] {
    return rows("SELECT rowid FROM transcript_cursors WHERE locator LIKE '%/s.jsonl' OR locator LIKE '%/t.jsonl'");
  };
  const std::string kept = kept_rows();
  // One file vanishes and another appears before the same sweep, which has to drop one cursor and
  // add another while it passes over the unchanged ones around them.
  must(remove_file(project_path("s-2.jsonl")));
  write("u.jsonl", result_line("u", "1"));

  must(sweep());
  EXPECT_EQ(cursors(), "s.jsonl; s/subagents/agent-1.jsonl; t.jsonl; u.jsonl");
  EXPECT_EQ(kept_rows(), kept);
}

TEST_F(Claude, ACancelledSweepKeepsWholeFilesAndTheNextOneFinishes) {
  write("a.jsonl", result_line("a", "1"));
  write("b.jsonl", result_line("b", "1") + result_line("b", "2"));
  {
    // The count reaches 2 with the one event of a.jsonl and the first of b.jsonl, so the sweep is
    // stopped in the middle of the second file. The event already written for b must then be
    // undone. The block ends the scope of the hook, or the next sweep would be cancelled at the
    // same count.
    const SweepControlScope control(
        {.cancel_hook = [&] { return number("SELECT COUNT(*) FROM session_events") == 2; }});
    EXPECT_EQ(error_of(sweep()), "local capture cancelled");
  }
  EXPECT_EQ(rows("SELECT session_id FROM session_events"), "a");

  must(sweep());
  // Session a keeps its single event, so its file was not taken in twice, and b starts over at
  // index 0.
  EXPECT_EQ(rows("SELECT session_id, event_index FROM session_events ORDER BY id"), "a|0; b|0; b|1");
}

/// A cursor as two reads of the same bytes at different times give it.
TranscriptFileCursor timeless(TranscriptFileCursor cursor) {
  cursor.unchanged_since_ms = 0;
  return cursor;
}

TEST_F(Claude, TheFirstPassTakenAheadIsTheWritersOwn) {
  write("a.jsonl", result_line("a", "1") + result_line("a", "2"));
  const std::string a = project_path("a.jsonl");
  std::optional<ClaudeScanState> in_line;
  // Read directly, before anything is offered, as the measure for what the read ahead gives.
  const ClaudeIdentityRead expected = must(read_claude_transcript_identity(a, in_line));

  const ColdReadScope cold_reads(ColdReadScope::Sweep);
  IdentityReadAhead ahead;
  ahead.offer(a);
  std::optional<ClaudeScanState> scan;
  std::unique_ptr<PreparedRecords> records;
  auto taken = ahead.take(a, scan, records);
  // The outer check tells whether anything was read ahead for this path, the inner one whether
  // that reading succeeded.
  ASSERT_TRUE(taken && *taken);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->records.size(), 2u);
  EXPECT_EQ(records->lines, 2u);
  const ClaudeIdentityRead& read = **taken;
  EXPECT_EQ(read.fold.session_id, expected.fold.session_id);
  EXPECT_EQ(read.fold.session_id, "a");
  EXPECT_EQ(read.report.bytes_read, expected.report.bytes_read);
  ASSERT_TRUE(scan && scan->file && in_line->file);
  EXPECT_EQ(timeless(*scan->file), timeless(*in_line->file));
  EXPECT_TRUE(held_transcript_bytes(a, must(stat_transcript(a))));

  // Nothing was read ahead for another transcript, nor twice for this one.
  ahead.offer(a);
  // b.jsonl was never offered. a.jsonl was offered again, but its reading has already been taken
  // once, so the second offer yields nothing.
  EXPECT_FALSE(ahead.take(project_path("b.jsonl"), scan, records));
  EXPECT_FALSE(ahead.take(a, scan, records));
}

/// A transcript whose rows lean on the reading around them: a record before the first that names the session, a
/// message held back for its blank thinking, a tool call and its result, and a prompt with a reminder.
std::string varied_transcript(std::string_view session_id) {
  // These are format strings: doubled braces become single ones and {0} is the session id. The
  // summary record has no {0}, and the argument is simply ignored there. The records u2 and u3
  // share the message id "m1", which ties the blank thinking to the tool call that follows it.
  constexpr std::string_view LINES[] = {
      R"({{"type":"summary","summary":"a title","leafUuid":"u1"}})",
      R"({{"type":"user","sessionId":"{0}","uuid":"u1","timestamp":"2025-01-01T00:00:00Z","cwd":"/w",)"
      R"("message":{{"role":"user","content":"fix it <system-reminder>be brief</system-reminder>"}}}})",
      R"({{"type":"assistant","sessionId":"{0}","uuid":"u2","parentUuid":"u1","message":{{"id":"m1","role":"assistant",)"
      R"("model":"m","content":[{{"type":"thinking","thinking":"","signature":"sig"}}],"usage":{{"input_tokens":3}}}}}})",
      R"({{"type":"assistant","sessionId":"{0}","uuid":"u3","parentUuid":"u2","message":{{"id":"m1","role":"assistant",)"
      R"("model":"m","stop_reason":"tool_use","content":[{{"type":"tool_use","id":"t1","name":"Edit",)"
      R"("input":{{"file_path":"/w/x","old_string":"a","new_string":"b"}}}}],"usage":{{"input_tokens":3,"output_tokens":5}}}}}})",
      R"({{"type":"user","sessionId":"{0}","uuid":"u4","parentUuid":"u3","message":{{"role":"user",)"
      R"("content":[{{"type":"tool_result","tool_use_id":"t1","content":"done","is_error":false}}]}}}})",
  };
  std::string text;
  for (const std::string_view line : LINES) text += fmt::format(fmt::runtime(line), session_id) + "\n";
  return text;
}

TEST_F(Claude, RowsWorkedOutAheadAreTheWritersOwn) {
  // The writer reads the first transcript itself, and takes the second's rows from the read ahead.
  write("a.jsonl", varied_transcript("a"));
  // The two texts differ only in the session id, and both ids have one letter, so the files are
  // equally long and every row should match apart from the session.
  write("b.jsonl", varied_transcript("b"));
  must(sweep());

  constexpr std::string_view TABLES[] = {
      "SELECT event_uid, role, kind, text, message_id, parent_id, ts_ms, model, token_json, tool_use_id, call_index,"
      " event_index, result_status, payload_hash, control_kind, cwd FROM session_events",
      "SELECT marker_uid, ts_ms, message_id, parent_id, kind, subkind, text, payload_json FROM session_markers",
      "SELECT message_id, tool_use_id, name, target, args_json, is_error, ts_ms FROM tool_calls",
  };
  // The queries leave out the session id and row id, which must differ. Event ids are compared, so
  // they may not depend on the session.
  for (const std::string_view table : TABLES) {
    const auto of = [&](std::string_view session) {
      return rows(fmt::format("{} WHERE session_id = '{}' ORDER BY id", table, session));
    };
    // Without this, two sessions with no rows at all would pass as equal.
    EXPECT_NE(of("a"), "") << table;
    EXPECT_EQ(of("a"), of("b")) << table;
  }
  // Each transcript holds one Edit call, so two sessions give two edits.
  EXPECT_EQ(number("SELECT COUNT(*) FROM file_edits"), 2);
  // Both cursors stand at the end of their files.
  EXPECT_EQ(rows("SELECT DISTINCT committed_offset FROM transcript_cursors"),
            std::to_string(varied_transcript("a").size()));
}

TEST_F(Claude, HydrationGoesOnFromTheEndOfAHookSnapshot) {
  // The snapshot holds only the first of the file's two records, which makes it visible whether a
  // hydration used the snapshot or the file.
  const std::string captured = result_line("s", "1");
  write("s.jsonl", captured + result_line("s", "2"));
  run("INSERT INTO sessions (source, session_id) VALUES ('claude', 's')");
  must(store.execute(
      "INSERT INTO session_presences (source, session_id, location, raw_locator) VALUES ('claude', 's', 'local', ?)",
      project_path("s.jsonl")));
  const HydrationRequest request{.source = "claude", .session_id = "s"};

  // The path is right but the record names the session "other". Identity is judged by the content,
  // and the refusal must leave no event behind for the checks below.
  const HookSnapshot foreign{project_path("s.jsonl"), "stamp", result_line("other", "1")};
  EXPECT_EQ(error_of(hydrate_session_locked(SOURCES, path, request, roots, &foreign)),
            "SESSION_SOURCE_MISMATCH: Claude transcript identity does not match the catalog row");

  const HookSnapshot snapshot{project_path("s.jsonl"), "stamp", captured};
  must(hydrate_session_locked(SOURCES, path, request, roots, &snapshot));
  EXPECT_EQ(rows("SELECT message_id FROM session_events"), "1");

  // Without a snapshot the file itself is read, from where the captured bytes ended. The second
  // record therefore gets index 1, and the first is not stored again.
  must(hydrate_session_locked(SOURCES, path, request, roots));
  EXPECT_EQ(rows("SELECT message_id, event_index FROM session_events ORDER BY id"), "1|0; 2|1");
  // Counts the last hydration alone: a reading from the start of the file would have parsed 2
  // records.
  EXPECT_EQ(number("SELECT records_parsed FROM session_hydration_checkpoints"), 1);
}

TEST(ClaudeCursorState, WritesOnlyWhatItKnowsAndRefusesWhatIsIncomplete) {
  // Gives the text written back after parsing, or the error's text if parsing failed, so that both
  // outcomes can be compared as strings.
  const auto rewritten = [](std::string_view text) {
    const auto state = json::parse_as<ClaudeCursorState>(text);
    return state ? json::to_text(*state) : state.error().text();
  };
  // The unknown field is dropped, while `next_line_index` is written even at its default of 0.
  EXPECT_EQ(rewritten(R"({"unknown":1})"), R"({"next_line_index":0})");
  // A repeated field is refused even where both values are equal and empty.
  EXPECT_EQ(rewritten(R"({"in_progress":[],"in_progress":[]})"), "duplicate field `in_progress`");
  EXPECT_EQ(rewritten(R"({"slash_commands":{"pending":{"s":{"invocation":{"uuid":"u","event_uid":"e"}}}}})"),
            "missing field `ts_ms`");
  // A list is accepted in place of the object and filled in by position, so its first element
  // becomes `pending`. Writing it back gives the object form, with the fields in a fixed order and
  // an empty `fields` added.
  EXPECT_EQ(rewritten(R"({"slash_commands":[{"s":{"invocation":{"ts_ms":1,"uuid":"u","event_uid":"e"}}}]})"),
            R"({"next_line_index":0,"slash_commands":{"pending":{"s":{"invocation":)"
            R"({"uuid":"u","event_uid":"e","ts_ms":1,"fields":{}}}}}})");
}

}  // namespace
}  // namespace zarvick::claude
