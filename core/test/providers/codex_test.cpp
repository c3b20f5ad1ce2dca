#include <gtest/gtest.h>

#include "base/output.h"
#include "base/sweep_control.h"
#include "ingest/sync_state.h"
#include "providers/codex/descriptor.h"
#include "providers/codex/rollout/cursor_state.h"
#include "providers/codex/rollout/entry.h"
#include "providers/codex/rollout/fold.h"
#include "providers/codex/roots.h"
#include "providers/codex/sweep.h"
#include "sql/transaction.h"
#include "support/test_store.h"

namespace zarvick::codex {
namespace {

constexpr const SourceDescriptor* SOURCES[] = {&DESCRIPTOR};

std::string record(std::string_view type, json::Object payload) {
  const json::Value line =
      json::Object{{"timestamp", "2025-01-01T00:00:00Z"}, {"type", type}, {"payload", std::move(payload)}};
  return json::to_text(line) + '\n';
}

class Codex : public TestStore {
 protected:
  Codex() { silence_sync_output(); }

  std::string write(std::string_view name, std::string_view text) {
    const std::string file = join_path(home, name);
    must(create_directories(*parent_path(file)));
    must(write_file(file, text));
    return file;
  }

  /// A fork with one tool result.
  std::string write_rollout(std::string_view folder, std::string_view id) {
    return write(fmt::format("{}/rollout-{}.jsonl", folder, id),
                 record("session_meta", {{"id", id}, {"cwd", "/work"}, {"forked_from_id", "parent"}}) +
                     record("response_item", {{"type", "function_call_output"}, {"output", "as written"}}));
  }

  Result<uint64_t> sweep(PathFilter filter = std::nullopt) {
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    return SWEEP_HOOKS.phases.back().run(context);
  }

  std::string sessions() { return rows("SELECT session_id FROM sessions ORDER BY 1"); }

  const std::string home = path_of(".codex");
  ProviderRoots roots = roots_at_codex_home(home);
  SyncState state = SyncState::load(sync_state_path(path), SOURCES);
  SweepScope scope;
  SweepProblems problems;
};

TEST_F(Codex, AFilteredSweepReadsOnlyItsSelectionAndClaimsNothingAboutTheRest) {
  const std::string first = write_rollout("sessions/1", "a");
  write_rollout("sessions/1", "b");
  write_rollout("archived_sessions", "c");
  write("history.jsonl", "{\"text\":\"typed\"}\n");
  state.set("codex_metadata_pending", json::Array{"b"});

  must(sweep({{first + ".zst"}}));
  EXPECT_EQ(sessions(), "a");
  EXPECT_FALSE(state.contains("codex_raw_message_facts"));

  must(remove_file(first));
  must(sweep({{join_path(home, "archived_sessions")}}));
  EXPECT_EQ(sessions(), "a; c");
  EXPECT_TRUE(state["codex_rollouts_v8"][first].is_present());
  EXPECT_EQ(rows("SELECT prompt FROM history"), "");
  EXPECT_EQ(json::to_text(state["codex_metadata_pending"]), R"(["b"])");

  must(sweep({{home}}));
  EXPECT_EQ(sessions(), "a; b; c");
  EXPECT_TRUE(state["codex_rollouts_v8"][first].is_absent());
  EXPECT_EQ(rows("SELECT prompt FROM history"), "typed");
  EXPECT_EQ(json::to_text(state["codex_metadata_pending"]), "[]");
}

TEST_F(Codex, ACancelledSweepKeepsWholeFilesAndLeavesTheirNamingToTheNext) {
  write_rollout("sessions", "a");
  write_rollout("sessions", "b");
  {
    uint64_t files_done = 0;
    const SweepControlScope control({.cancel_hook = [&] { return files_done == 1; },
                                     .progress_observer = [&](SweepProgress progress) { files_done = progress.done; }});
    EXPECT_EQ(error_of(sweep()), "local capture cancelled");
  }
  EXPECT_EQ(sessions(), "a");
  EXPECT_FALSE(state.contains("codex_rollouts_v8"));
  EXPECT_EQ(json::to_text(state["codex_metadata_pending"]), R"(["a"])");

  must(sweep());
  EXPECT_EQ(rows("SELECT session_id FROM session_events ORDER BY 1"), "a; b");
}

TEST_F(Codex, AnUnchangedRolloutIsReadAgainOnlyWhileAnUpgradeConcernsIt) {
  write_rollout("sessions", "a");
  must(sweep());
  const std::pair<std::string_view, std::string_view> upgrades[] = {
      {"codex_tool_result_fidelity", "event_index = NULL"},
      {"codex_raw_message_facts", "raw_facts_version = 4"},
      {"codex_fork_replay_gate", "model = NULL"},
  };
  for (const auto& [gate, ageing] : upgrades) {
    run(fmt::format("UPDATE session_events SET text = 'old', {}", ageing));
    must(sweep());
    EXPECT_EQ(rows("SELECT text FROM session_events"), "old") << gate;

    const json::Value version = state.take(gate);
    must(sweep());
    EXPECT_EQ(rows("SELECT text FROM session_events"), "as written") << gate;
    EXPECT_EQ(state[gate], version) << gate;
  }
}

std::string token_count(uint64_t output) {
  const json::Object totals{{"input_tokens", 100},     {"cached_input_tokens", 0},     {"cache_write_input_tokens", 0},
                            {"output_tokens", output}, {"reasoning_output_tokens", 0}, {"total_tokens", 100 + output}};
  return record("event_msg", {{"type", "token_count"}, {"info", json::Object{{"total_token_usage", totals}}}});
}

std::string turn(std::string_view answer, uint64_t first_total, uint64_t second_total) {
  return record("event_msg", {{"type", "task_started"}}) +
         record("event_msg", {{"type", "agent_message"}, {"message", answer}}) + token_count(first_total) +
         token_count(second_total) + record("event_msg", {{"type", "task_complete"}});
}

TEST_F(Codex, AUsageThatNoEventClaimsIsARequestOfItsOwnAndTheReadGoesOnAfterIt) {
  const std::string head = record("session_meta", {{"id", "s"}, {"cwd", "/work"}});
  const std::string first = head + turn("One", 10, 15);
  const std::string path = write("sessions/rollout-s.jsonl", first);
  const CodexRolloutMeta meta = *read_codex_rollout_meta(path);
  TranscriptCursorState cursor;
  const auto fold = [&] {
    auto transaction = must(sql::Transaction::immediate(store));
    const CodexRolloutFoldResult read = must(fold_codex_rollout_file(store, path, meta, cursor, LineRows::Replaced));
    must(transaction.commit());
    return read.report.bytes_read - read.report.validation_bytes;
  };

  EXPECT_EQ(fold(), first.size());
  const std::string second = turn("Two", 25, 27);
  must(write_file(path, first + second));
  EXPECT_EQ(fold(), second.size());
  EXPECT_EQ(rows("SELECT event_uid, request_span, token_json ->> 'output_tokens' FROM session_events ORDER BY id"),
            "2:agent_message|0|10; 4:token_count|1|5; 7:agent_message|2|10; 9:token_count|3|2");
}

TEST(CodexRolloutEntry, KeepsTheThreadOfEachFormAndRefusesWhatNamesNone) {
  const auto thread = [](std::string_view id, std::optional<std::string> parent) {
    return CodexRolloutMeta{.session_id = std::string(id), .parent_session_id = std::move(parent)};
  };
  const struct {
    json::Value value;
    std::optional<std::string_view> session;
    bool subagent;
    int64_t state_markers;
  } kept[] = {
      {rollout_entry("1:2", std::nullopt), std::nullopt, false, 0},
      {rollout_entry("1:2", thread("a b", std::nullopt)), "a b", false, STATE_MARKERS_VERSION},
      {rollout_entry("1:2", thread("c", "p")), "c", true, STATE_MARKERS_VERSION},
      {rollout_entry_of_object(json::Object{{"stamp", "1:2"}}), std::nullopt, false, 0},
      {rollout_entry_of_object(
           json::Object{{"stamp", "1:2"}, {"session", "d"}, {"subagent", true}, {"codex_image_capture_v1", true}}),
       "d", true, 0},
  };
  for (const auto& [value, session, subagent, state_markers] : kept) {
    const auto entry = RolloutEntry::of(value);
    ASSERT_TRUE(entry) << json::to_text(value);
    EXPECT_EQ(entry->stamp, "1:2");
    EXPECT_EQ(entry->session, session);
    EXPECT_EQ(entry->subagent, subagent);
    EXPECT_EQ(entry->state_markers, state_markers);
  }
  // An object that no capture of images stamped is read again.
  EXPECT_TRUE(rollout_entry_of_object(json::Object{{"stamp", "1:2"}, {"session", "d"}}).is_absent());
  for (const json::Value& value : {json::Value(json::Object{{"stamp", "1:2"}}), json::Value("1:2 4 x d"),
                                   json::Value("1:2 4 s"), json::Value("1:2 four s d")}) {
    EXPECT_FALSE(RolloutEntry::of(value)) << json::to_text(value);
  }
}

TEST(CodexCursorState, WritesOnlyWhatItKnowsAndRefusesWhatIsIncomplete) {
  const auto rewritten = [](std::string_view text) {
    const auto state = json::parse_as<CodexCursorState>(text);
    return state ? json::to_text(*state) : state.error().text();
  };
  EXPECT_EQ(rewritten(R"({"previous_human_message":[true,"hi"],"prev_totals":null,"unknown":1})"),
            R"({"next_line_index":0,"request_span":0,"baseline_generation":0,"saw_model_output":false,)"
            R"("previous_human_message":[true,"hi"],"state_markers":0,"fork_replay":0})");
  EXPECT_EQ(rewritten(R"({"prev_totals":{"input":1,"cached_input":2}})"), "missing field `cache_write`");
}

}  // namespace
}  // namespace zarvick::codex
