/*
 * Codex rollouts, prompt history and databases are built as text below a temporary `.codex` home,
 * swept, and then checked in the store and the sync state. The first tests run one phase of the
 * sweep on one store, whose sync state stays in memory between sweeps, so the order of sweeps
 * within a test matters. Two tests in the middle check the stored forms of rollout entries and
 * cursors without a store. The last group keeps two stores over one home, sweeps both whole,
 * changes the home, and requires a filtered sweep of one to equal an unfiltered sweep of the
 * other.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/output.h"
#include "base/sweep_control.h"
#include "base/time.h"
#include "discover/run.h"
#include "ingest/sync_state.h"
#include "providers/codex/descriptor.h"
#include "providers/codex/rollout/cursor_state.h"
#include "providers/codex/rollout/entry.h"
#include "providers/codex/rollout/fold.h"
#include "providers/codex/roots.h"
#include "providers/codex/sweep.h"
#include "source/table.h"
#include "sql/transaction.h"
#include "support/store_content.h"
#include "support/test_store.h"

namespace zarvick::codex {
namespace {

constexpr const SourceDescriptor* SOURCES[] = {&DESCRIPTOR};

// One line of a rollout, ended by its newline, so that results can be joined with `+` into a whole
// file. The default time serves the tests in which time plays no part.
std::string record(std::string_view type, json::Object payload, std::string_view time = "2025-01-01T00:00:00Z") {
  const json::Value line = json::Object{{"timestamp", time}, {"type", type}, {"payload", std::move(payload)}};
  return json::to_text(line) + '\n';
}

/// Writes the file at `name` below the home, and answers its path.
std::string write_below(std::string_view home, std::string_view name, std::string_view text) {
  const std::string file = join_path(home, name);
  // Names such as `sessions/2025/01/03/rollout-c.jsonl` lie in folders that may not exist yet, so
  // they are made before the write.
  must(create_directories(*parent_path(file)));
  must(write_file(file, text));
  return file;
}

// One store and one sync state over a home of its own. Nothing here saves the state to disk: what
// a sweep records is seen by the next one in the same test because both use the same `state`.
class Codex : public TestStore {
 protected:
  Codex() { silence_sync_output(); }

  std::string write(std::string_view name, std::string_view text) { return write_below(home, name, text); }

  /// A fork with one tool result.
  std::string write_rollout(std::string_view folder, std::string_view id) {
    // The parent id and the tool result are both there for the upgrade test below, which expects
    // each of its three gates to have this rollout read again.
    return write(fmt::format("{}/rollout-{}.jsonl", folder, id),
                 record("session_meta", {{"id", id}, {"cwd", "/work"}, {"forked_from_id", "parent"}}) +
                     record("response_item", {{"type", "function_call_output"}, {"output", "as written"}}));
  }

  // Runs the last phase of the hooks alone, without `begin_sweep` or discovery, and answers its
  // result unchecked, so that a test can also look at the error. Without an argument nothing is
  // filtered.
  Result<uint64_t> sweep(PathFilter filter = std::nullopt) {
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    return SWEEP_HOOKS.phases.back().run(context);
  }

  std::string sessions() { return rows("SELECT session_id FROM sessions ORDER BY 1"); }

  // The order of these members counts: `roots` is made from `home`, and members are initialised in
  // the order of their declaration.
  const std::string home = path_of(".codex");
  ProviderRoots roots = roots_at_codex_home(home);
  SyncState state = SyncState::load(sync_state_path(path), SOURCES);
  SweepScope scope;
  SweepProblems problems;
};

// Three sweeps widen the selection step by step: one file, then one folder, then the whole home.
// What lies outside the selection must keep its rows, its entry and its pending work.
TEST_F(Codex, AFilteredSweepReadsOnlyItsSelectionAndClaimsNothingAboutTheRest) {
  const std::string first = write_rollout("sessions/1", "a");
  write_rollout("sessions/1", "b");
  write_rollout("archived_sessions", "c");
  write("history.jsonl", "{\"text\":\"typed\"}\n");
  // Stands for work that an earlier sweep left over for `b`. The first two filters do not cover
  // that thread, so it must still be listed after them.
  state.set("codex_metadata_pending", json::Array{"b"});

  // The file on disk is `rollout-a.jsonl`, while the filter names `rollout-a.jsonl.zst`. The
  // thread must be read all the same, so a filter may name a rollout by its compressed form.
  must(sweep({{first + ".zst"}}));
  EXPECT_EQ(sessions(), "a");
  // This gate speaks for every rollout. With `b` and `c` unread, recording it would keep a later
  // sweep from upgrading them.
  EXPECT_FALSE(state.contains("codex_raw_message_facts"));

  // The file of `a` is gone, but the filter covers only the archive. Its absence must therefore go
  // unnoticed: the entry stays, the history remains unread and `b` stays pending.
  must(remove_file(first));
  must(sweep({{join_path(home, "archived_sessions")}}));
  EXPECT_EQ(sessions(), "a; c");
  EXPECT_TRUE(state["codex_rollouts_v7"][first].is_present());
  EXPECT_EQ(rows("SELECT prompt FROM history"), "");
  EXPECT_EQ(json::to_text(state["codex_metadata_pending"]), R"(["b"])");

  // The home as a filter covers everything below it. The missing file now loses its entry, though
  // the session it gave remains in the store, and the pending list is worked off.
  must(sweep({{home}}));
  EXPECT_EQ(sessions(), "a; b; c");
  EXPECT_TRUE(state["codex_rollouts_v7"][first].is_absent());
  EXPECT_EQ(rows("SELECT prompt FROM history"), "typed");
  EXPECT_EQ(json::to_text(state["codex_metadata_pending"]), "[]");
}

// A cancellation between two files must leave the first one stored whole and the second one
// untouched, with enough in the state for the next sweep to finish the job.
TEST_F(Codex, ACancelledSweepKeepsWholeFilesAndLeavesTheirNamingToTheNext) {
  write_rollout("sessions", "a");
  write_rollout("sessions", "b");
  {
    // The observer stores how many files are done and the hook reads it, so the sweep is cancelled
    // at its first check after file one. The block ends the control before the second sweep, which
    // would otherwise be subject to the same hook.
    uint64_t files_done = 0;
    const SweepControlScope control({.cancel_hook = [&] { return files_done == 1; },
                                     .progress_observer = [&](SweepProgress progress) { files_done = progress.done; }});
    EXPECT_EQ(error_of(sweep()), "local capture cancelled");
  }
  EXPECT_EQ(sessions(), "a");
  // The section of rollouts is not written by a cancelled sweep, but the thread that was stored is
  // noted as pending, since its naming had not been reached.
  EXPECT_FALSE(state.contains("codex_rollouts_v7"));
  EXPECT_EQ(json::to_text(state["codex_metadata_pending"]), R"(["a"])");

  must(sweep());
  // The next sweep has no entry for `a`, yet its event appears once, so going over a stored file
  // again adds no second row.
  EXPECT_EQ(rows("SELECT session_id FROM session_events ORDER BY 1"), "a; b");
}

// Each gate is tried in both states on a file that never changes: while it is recorded the rollout
// is skipped, and once it is taken out the rollout is read again.
TEST_F(Codex, AnUnchangedRolloutIsReadAgainOnlyWhileAnUpgradeConcernsIt) {
  write_rollout("sessions", "a");
  must(sweep());
  // Pairs the gate in the sync state with the SQL assignment that makes a stored row look as it
  // did before that upgrade.
  const std::pair<std::string_view, std::string_view> upgrades[] = {
      {"codex_tool_result_fidelity", "event_index = NULL"},
      {"codex_raw_message_facts", "raw_facts_version = 4"},
      {"codex_fork_replay_gate", "model = NULL"},
  };
  for (const auto& [gate, ageing] : upgrades) {
    // The text `old` tells whether the file was read: a skipped rollout leaves it, and a new read
    // puts `as written` back.
    run(fmt::format("UPDATE session_events SET text = 'old', {}", ageing));
    must(sweep());
    EXPECT_EQ(rows("SELECT text FROM session_events"), "old") << gate;

    // `take` removes the gate and hands over its value. The sweep that follows must both repair
    // the row and record the same version again, or every later sweep would repeat the read.
    const json::Value version = state.take(gate);
    must(sweep());
    EXPECT_EQ(rows("SELECT text FROM session_events"), "as written") << gate;
    EXPECT_EQ(state[gate], version) << gate;
  }
}

// A count holds running totals, not the usage of one request. Input stays at 100 and only the
// output grows, so the difference between two counts is a difference in output: 10 then 15 means 5
// more.
std::string token_count(uint64_t output) {
  const json::Object totals{{"input_tokens", 100},     {"cached_input_tokens", 0},     {"cache_write_input_tokens", 0},
                            {"output_tokens", output}, {"reasoning_output_tokens", 0}, {"total_tokens", 100 + output}};
  return record("event_msg", {{"type", "token_count"}, {"info", json::Object{{"total_token_usage", totals}}}});
}

// Five lines with one answer between two pairs of bookkeeping: the first count follows the answer
// that it belongs to, while no event precedes the second one to claim it. Later totals must go on
// from earlier ones, as they are cumulative over the file.
std::string turn(std::string_view answer, uint64_t first_total, uint64_t second_total) {
  return record("event_msg", {{"type", "task_started"}}) +
         record("event_msg", {{"type", "agent_message"}, {"message", answer}}) + token_count(first_total) +
         token_count(second_total) + record("event_msg", {{"type", "task_complete"}});
}

// Reads a rollout in two steps with one cursor. The second step must take in only the new lines
// and go on with the line numbers, request spans and totals where the first one stopped.
TEST_F(Codex, AUsageThatNoEventClaimsIsARequestOfItsOwnAndTheReadGoesOnAfterIt) {
  const std::string head = record("session_meta", {{"id", "s"}, {"cwd", "/work"}});
  const std::string first = head + turn("One", 10, 15);
  const std::string path = write("sessions/rollout-s.jsonl", first);
  const CodexRolloutMeta meta = *read_codex_rollout_meta(path);
  TranscriptCursorState cursor;
  // Each call folds in a transaction of its own and moves the shared `cursor` on. The bytes read
  // for validation are subtracted, which leaves the bytes newly taken in.
  const auto fold = [&] {
    auto transaction = must(sql::Transaction::immediate(store));
    const CodexRolloutFoldResult read = must(fold_codex_rollout_file(store, path, meta, cursor));
    must(transaction.commit());
    return read.report.bytes_read - read.report.validation_bytes;
  };

  EXPECT_EQ(fold(), first.size());
  const std::string second = turn("Two", 25, 27);
  // The file is written anew, but its beginning is the same as before, so to the cursor it looks
  // like a file that has grown.
  must(write_file(path, first + second));
  EXPECT_EQ(fold(), second.size());
  EXPECT_EQ(rows("SELECT event_uid, request_span, token_json ->> 'output_tokens' FROM session_events ORDER BY id"),
            "2:agent_message|0|10; 4:token_count|1|5; 7:agent_message|2|10; 9:token_count|3|2");
}

// Entries come either from `rollout_entry` or from the conversion of earlier forms, and both must
// be readable through `RolloutEntry::of`. A form that cannot be understood converts to an absent
// value instead of to a partly filled entry.
TEST(CodexRolloutEntry, KeepsTheThreadOfEachFormAndRefusesWhatNamesNone) {
  // A thread with a parent must come out as a subagent's, one without a parent as not.
  const auto thread = [](std::string_view id, std::optional<std::string> parent) {
    return CodexRolloutMeta{.session_id = std::string(id), .parent_session_id = std::move(parent)};
  };
  // The earlier text form is split at spaces into stamp, number, letter and session. Thus `1:2 4 s
  // e f` gives the session `e f`, because the rest of the line belongs to the id, and `1:2 1 a e`
  // gives a subagent's session `e` with 1 as its state markers. A bare stamp is an entry without a
  // session.
  const struct {
    json::Value value;
    std::optional<std::string_view> session;
    bool subagent;
    int64_t state_markers;
  } kept[] = {
      {rollout_entry("1:2", std::nullopt), std::nullopt, false, 0},
      {rollout_entry("1:2", thread("a b", std::nullopt)), "a b", false, STATE_MARKERS_VERSION},
      {rollout_entry("1:2", thread("c", "p")), "c", true, STATE_MARKERS_VERSION},
      {rollout_entry_of_earlier(json::Object{{"stamp", "1:2"}}), std::nullopt, false, 0},
      {rollout_entry_of_earlier("1:2"), std::nullopt, false, 0},
      {rollout_entry_of_earlier("1:2 4 s e f"), "e f", false, STATE_MARKERS_VERSION},
      {rollout_entry_of_earlier("1:2 1 a e"), "e", true, 1},
      {rollout_entry_of_earlier(
           json::Object{{"stamp", "1:2"}, {"session", "d"}, {"subagent", true}, {"codex_image_capture_v1", true}}),
       "d", true, 0},
  };
  for (const auto& [value, session, subagent, state_markers] : kept) {
    const auto entry = RolloutEntry::of(value);
    // An assertion rather than an expectation, because the lines after it dereference the entry.
    ASSERT_TRUE(entry) << json::to_text(value);
    EXPECT_EQ(entry->stamp, "1:2");
    EXPECT_EQ(entry->session, session);
    EXPECT_EQ(entry->subagent, subagent);
    EXPECT_EQ(entry->state_markers, state_markers);
    // An entry that names a session also vouches for its images; one without a session has none to
    // vouch for.
    EXPECT_EQ(entry->captures_images, session.has_value()) << json::to_text(value);
  }
  // An object that no capture of images stamped is read again.
  EXPECT_TRUE(rollout_entry_of_earlier(json::Object{{"stamp", "1:2"}, {"session", "d"}}).is_absent());
  // In turn: an unknown letter, no session after the letter, a number that is not one, an empty
  // stamp, and an object without a stamp.
  for (const json::Value& value : {json::Value("1:2 4 x d"), json::Value("1:2 4 s"), json::Value("1:2 four s d"),
                                   json::Value(" 4 s d"), json::Value(json::Object{{"session", "d"}})}) {
    EXPECT_TRUE(rollout_entry_of_earlier(value).is_absent()) << json::to_text(value);
  }
  // Only an object is an entry of this version.
  EXPECT_FALSE(RolloutEntry::of("1:2 2 s d"));
}

TEST(CodexCursorState, WritesOnlyWhatItKnowsAndRefusesWhatIsIncomplete) {
  // Parses and writes back, answering the text of the error if the parse fails, so both outcomes
  // can be compared as strings.
  const auto rewritten = [](std::string_view text) {
    const auto state = json::parse_as<CodexCursorState>(text);
    return state ? json::to_text(*state) : state.error().text();
  };
  // Missing numbers and flags are written with their defaults, while `prev_totals`, given as null,
  // and the unknown key are left out.
  EXPECT_EQ(rewritten(R"({"previous_human_message":[true,"hi"],"prev_totals":null,"unknown":1})"),
            R"({"next_line_index":0,"request_span":0,"baseline_generation":0,"saw_model_output":false,)"
            R"("previous_human_message":[true,"hi"],"state_markers":0,"fork_replay":0})");
  // Totals are taken whole or not at all. A missing part is an error that names the field, since a
  // silent zero would distort the next difference.
  EXPECT_EQ(rewritten(R"({"prev_totals":{"input":1,"cached_input":2}})"), "missing field `cache_write`");
}

// A sweep handed only the files that changed since the last sweep must leave the store and the sync state as a sweep of
// every file would. Each case changes one home, then sweeps one store with the changed files as its filter and another
// without a filter, and compares them.

std::string head(std::string_view id, json::Object more = {}) {
  json::Object payload{{"id", id}, {"cwd", "/work"}};
  // The extra keys go in after the usual ones, which is how a case adds `forked_from_id` or
  // `source` to a head.
  for (const auto& [key, value] : more) payload.set(key, value);
  return record("session_meta", std::move(payload));
}

std::string prompt(std::string_view text, std::string_view time) {
  const json::Array content{json::Object{{"type", "input_text"}, {"text", text}}};
  return record("response_item", {{"type", "message"}, {"role", "user"}, {"content", content}}, time);
}

std::string answer(std::string_view text, std::string_view time) {
  return record("event_msg", {{"type", "agent_message"}, {"message", text}}, time);
}

// The text depends only on the id and the extra keys. Two calls with the same arguments thus give
// identical files, which the case of the archived copy relies on.
std::string conversation(std::string_view id, json::Object more = {}) {
  return head(id, std::move(more)) + prompt("first question", "2025-01-01T00:00:01Z") +
         answer("first answer", "2025-01-01T00:00:02Z");
}

/// A store with its sync state, swept over the same home as the other.
struct Side : TemporaryStore {
  // `path` belongs to the base, which is constructed first, so each side loads the state that lies
  // beside its own store.
  SyncState state = SyncState::load(sync_state_path(path), SOURCES);
  SweepProblems problems;
};

/// Codex's own sections of the sync state, but for the prompt history's cursor, which holds the time it was taken.
std::string codex_sections(const SyncState& state) {
  std::string text;
  for (const std::string_view section :
       {ROLLOUTS_SECTION, std::string_view("codex_session_cwds"), std::string_view("codex_session_branches"),
        std::string_view("codex_metadata_pending")}) {
    text += fmt::format("{} {}\n", section, json::to_text(state[section]));
  }
  return text;
}

/// A home of two rollouts, a prompt history and thread names, and two stores synced from it.
struct ChangedHome {
  ChangedHome() { silence_sync_output(); }

  std::string write(std::string_view name, std::string_view text) { return write_below(home, name, text); }

  // Reads the whole file and writes it back longer. The file must already exist, as a failed read
  // fails the test.
  std::string append(std::string_view name, std::string_view text) {
    return write(name, must(read_file(join_path(home, name))) + std::string(text));
  }

  /// The two databases, with one thread whose rollout, if it has one, is complete once it reaches `offset`.
  Paths write_databases(std::string_view thread, std::string_view rollout, int64_t offset, int items) {
    const std::string state_path = join_path(home, "state_5.sqlite");
    const std::string history_path = join_path(home, "thread_history_1.sqlite");
    // A case may call this twice on one home. The tables are then kept and the rows replaced, so
    // the second call reads as an update of the same thread.
    auto state = must(sql::Connection::open(state_path, {.access = sql::Access::Create}));
    must(state.execute_script(
        "CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY, rollout_path TEXT, created_at_ms INTEGER, "
        "updated_at_ms INTEGER, source TEXT, thread_source TEXT, cwd TEXT, git_branch TEXT, git_origin_url TEXT, "
        "title TEXT, name TEXT, first_user_message TEXT, originator TEXT, cli_version TEXT, model TEXT, "
        "tokens_used INTEGER, archived INTEGER DEFAULT 0, agent_nickname TEXT, agent_role TEXT, "
        "history_mode TEXT DEFAULT 'paginated');"
        "CREATE TABLE IF NOT EXISTS thread_spawn_edges (parent_thread_id TEXT, child_thread_id TEXT PRIMARY KEY, "
        "status TEXT);"));
    // Threads that have not changed for a month are left alone.
    must(state.execute(
        "INSERT OR REPLACE INTO threads (id, rollout_path, created_at_ms, updated_at_ms, source, cwd, model) "
        "VALUES (?, NULLIF(?, ''), ?, ?, 'cli', '/work', 'gpt')",
        thread, rollout.empty() ? std::string() : join_path(home, rollout), now_ms, now_ms + items));
    auto history = must(sql::Connection::open(history_path, {.access = sql::Access::Create}));
    must(history.execute_script(
        "CREATE TABLE IF NOT EXISTS thread_items (thread_id TEXT, turn_id TEXT, item_id TEXT, rollout_ordinal INTEGER, "
        "created_at_ms INTEGER, item_type TEXT, item_json TEXT, PRIMARY KEY (thread_id, rollout_ordinal));"
        "CREATE TABLE IF NOT EXISTS thread_turns (thread_id TEXT, turn_id TEXT, rollout_ordinal INTEGER, "
        "started_at INTEGER, error_json TEXT);"
        "CREATE TABLE IF NOT EXISTS thread_history_projection_state (thread_id TEXT PRIMARY KEY, "
        "next_rollout_ordinal INTEGER, next_rollout_byte_offset INTEGER);"));
    // Items are keyed by thread and ordinal. A second call with 2 items writes item 0 again with
    // the same content and time, and adds item 1.
    for (int item = 0; item < items; ++item) {
      const std::string id = fmt::format("item-{}", item);
      const json::Array content{json::Object{{"type", "text"}, {"text", fmt::format("asked {}", item)}}};
      const json::Value text = json::Object{{"id", id}, {"type", "userMessage"}, {"content", content}};
      must(history.execute("INSERT OR REPLACE INTO thread_items VALUES (?, 'turn-1', ?, ?, ?, 'userMessage', ?)",
                           thread, id, item, now_ms + item, json::to_text(text)));
    }
    // The items written have the ordinals 0 to `items` - 1, so `items` is the next one; `offset`
    // is how far into the rollout the projection claims to have come.
    must(history.execute("INSERT OR REPLACE INTO thread_history_projection_state VALUES (?, ?, ?)", thread, items,
                         offset));
    return {state_path, history_path};
  }

  /// Codex's phase, then its discovery, as a sync runs them.
  void sweep(Side& side, PathFilter filter) {
    // Kept in a local variable so that it lasts through the phases and the discovery after them.
    const auto scope = SWEEP_HOOKS.begin_sweep();
    const SweepScope repairs;
    // The filter is needed twice. It is handed to the context here and moved into the discovery
    // only once the phases have run.
    SweepContext context{side.store, side.state, roots, repairs, side.problems, filter};
    for (const SweepPhase& phase : SWEEP_HOOKS.phases) must(phase.run(context));
    const ProviderContext discovery{.roots = roots, .store = side.store, .path_filter = std::move(filter)};
    // A failed assertion leaves this method without saving the state, but does not stop the test
    // that called it.
    ASSERT_TRUE(discovery_run(SOURCES, discovery, {}, builtin_source_connectors(SOURCES), DiscoveryForm::Sync));
    side.state.save();
  }

  // The tables that the two stores are compared in. A difference in a table that is not listed
  // here goes unnoticed.
  static constexpr std::string_view TABLES[] = {"sessions",
                                                "session_presences",
                                                "session_events",
                                                "tool_calls",
                                                "session_markers",
                                                "history",
                                                "session_relationships",
                                                "session_continuity_evidence",
                                                "session_observations"};

  TemporaryDirectory directory = must(TemporaryDirectory::create());
  const std::string home = join_path(directory.path(), ".codex");
  const ProviderRoots roots = roots_at_codex_home(home);
  // Taken once for each home. Rows written before and after the change thus share one base time,
  // and an unchanged item stays the same.
  const int64_t now_ms = current_time_ms();
  Side whole;
  Side changed;
};

constexpr std::string_view FIRST = "sessions/2025/01/01/rollout-a.jsonl";
constexpr std::string_view SECOND = "sessions/2025/01/02/rollout-b.jsonl";
constexpr std::string_view SERVED = "sessions/2025/01/05/rollout-t.jsonl";

/// What a case adds to the home before the first sweep, then what it changes, answering the files that changed.
struct Change {
  std::string_view name;
  void (*prepare)(ChangedHome& home);
  // The paths answered become the filter as they are. A change has to name each file it touched, a
  // removed one included, or the filtered sweep is not told of it.
  Paths (*change)(ChangedHome& home);
};

void nothing_more(ChangedHome&) {}

/// The served thread's rollout, complete until it is written shorter, as its databases spell its path.
void serve_complete_rollout_as(ChangedHome& h, const std::string& spelled) {
  // The offset in the database is the exact size of this text, so the thread is complete at first.
  // `shorten_served_rollout` then drops the last answer, which leaves the file shorter than that
  // offset. Only the database sees `spelled`; the file is written at `SERVED` each time.
  const std::string text = conversation("t") + answer("more", "2025-01-05T00:00:03Z");
  h.write(SERVED, text);
  h.write_databases("t", spelled, static_cast<int64_t>(text.size()), 1);
}

Paths shorten_served_rollout(ChangedHome& h) { return Paths{h.write(SERVED, conversation("t"))}; }

// Each case gives its name, its preparation and its change. The filter names the changed files
// alone, so the cases look for effects that reach beyond them, such as a parent, another rollout
// of the same thread or a row in the databases.
const Change CHANGES[] = {
    {"AppendedLine", nothing_more,
     [](ChangedHome& h) { return Paths{h.append(FIRST, answer("one more answer", "2025-01-01T00:00:03Z"))}; }},
    {"NewRollout", nothing_more,
     [](ChangedHome& h) { return Paths{h.write("sessions/2025/01/03/rollout-c.jsonl", conversation("c"))}; }},
    {"ForkOfAnUnchangedParent", nothing_more,
     [](ChangedHome& h) {
       return Paths{h.write("sessions/2025/01/03/rollout-f.jsonl", conversation("f", {{"forked_from_id", "a"}}))};
     }},
    {"ArchivedCopyOfAnUnchangedThread", nothing_more,
     [](ChangedHome& h) { return Paths{h.write("archived_sessions/rollout-a.jsonl", conversation("a"))}; }},
    {"ResumedThreadInARolloutOfItsOwn", nothing_more,
     [](ChangedHome& h) {
       // The same thread id in a second file, which repeats the conversation before going on, so
       // the shared beginning must not count twice.
       const std::string text = conversation("a") + prompt("resumed", "2025-01-04T00:00:00Z");
       return Paths{h.write("sessions/2025/01/04/rollout-a2.jsonl", text)};
     }},
    // Its read unlists the thread, which the thread's other rollout had made a session of its own.
    {"ThreadThatTurnsOutASubagents", nothing_more,
     [](ChangedHome& h) {
       const json::Object spawn{{"parent_thread_id", "a"}, {"depth", 1}};
       const json::Object source{{"subagent", json::Object{{"thread_spawn", spawn}}}};
       return Paths{h.write("sessions/2025/01/01/rollout-0.jsonl", conversation("b", {{"source", source}}))};
     }},
    {"AppendedPrompt", nothing_more,
     [](ChangedHome& h) {
       return Paths{h.append("history.jsonl", "{\"session_id\":\"b\",\"ts\":1735700000,\"text\":\"typed again\"}\n")};
     }},
    {"RenamedThread", nothing_more,
     [](ChangedHome& h) {
       return Paths{h.append("session_index.jsonl", "{\"id\":\"a\",\"thread_name\":\"First\"}\n")};
     }},
    {"GoneRollout", nothing_more,
     [](ChangedHome& h) {
       // The path is worth naming although nothing lies there any more: it is how the filtered
       // sweep learns that the rollout has gone.
       const std::string gone = join_path(h.home, SECOND);
       must(remove_file(gone));
       return Paths{gone};
     }},
    {"ThreadOfTheDatabases", [](ChangedHome& h) { h.write_databases("t", "", 0, 1); },
     [](ChangedHome& h) { return h.write_databases("t", "", 0, 2); }},
    {"RolloutThatTheDatabasesServe",
     [](ChangedHome& h) {
       // The offset of 1'000'000 is far beyond the few lines of the file, before and after the
       // append, so the rollout stays behind what the databases hold.
       h.write(SERVED, conversation("t"));
       h.write_databases("t", SERVED, 1'000'000, 1);
     },
     [](ChangedHome& h) { return Paths{h.append(SERVED, answer("more", "2025-01-05T00:00:03Z"))}; }},
    {"RolloutThatFallsBehindItsThread", [](ChangedHome& h) { serve_complete_rollout_as(h, join_path(h.home, SERVED)); },
     shorten_served_rollout},
    // The databases may spell a rollout's path otherwise than the walk finds it, which the sweep of every file follows.
    {"RolloutThatTheDatabasesServeUnderAPathWithATrailingSlash",
     [](ChangedHome& h) {
       h.write(SERVED, conversation("t"));
       h.write_databases("t", join_path(h.home, SERVED) + "/", 1'000'000, 1);
     },
     [](ChangedHome& h) { return Paths{h.append(SERVED, answer("more", "2025-01-05T00:00:03Z"))}; }},
    {"RolloutThatFallsBehindItsThreadUnderAPathWithADoubledSeparator",
     [](ChangedHome& h) { serve_complete_rollout_as(h, join_path(h.home, "sessions//2025/01/05/rollout-t.jsonl")); },
     shorten_served_rollout},
    {"RolloutThatFallsBehindItsThreadThroughALink",
     [](ChangedHome& h) {
       // The link lies beside the home and points to it, so the database's path and the walked
       // path differ in text but lead to one file.
       const std::string link = join_path(h.directory.path(), "codex-link");
       ASSERT_EQ(symlink(h.home.c_str(), link.c_str()), 0);
       serve_complete_rollout_as(h, join_path(link, SERVED));
     },
     shorten_served_rollout},
};

class CodexChangedFiles : public testing::TestWithParam<Change> {};

// Both stores start from a whole sweep of the same home. After the change only the filter differs,
// so a difference in the results comes from the filtering.
TEST_P(CodexChangedFiles, LeaveTheStoreAsASweepOfEveryFile) {
  ChangedHome home;
  home.write(FIRST, conversation("a"));
  home.write(SECOND, conversation("b"));
  // The time 1735689601 is 2025-01-01T00:00:01Z, the same second as the prompt with this text in
  // the rollout of `a`.
  home.write("history.jsonl", "{\"session_id\":\"a\",\"ts\":1735689601,\"text\":\"first question\"}\n");
  home.write("session_index.jsonl", "{\"id\":\"b\",\"thread_name\":\"Second\"}\n");
  GetParam().prepare(home);
  home.sweep(home.whole, std::nullopt);
  home.sweep(home.changed, std::nullopt);
  // Checked before the change, so that a faulty preparation is not mistaken for an effect of the
  // filter.
  ASSERT_EQ(home.changed.problems.count, 0u);

  const Paths files = GetParam().change(home);
  home.sweep(home.whole, std::nullopt);
  home.sweep(home.changed, files);
  EXPECT_EQ(store_content(home.changed.store, ChangedHome::TABLES),
            store_content(home.whole.store, ChangedHome::TABLES));
  EXPECT_EQ(codex_sections(home.changed.state), codex_sections(home.whole.state));
  EXPECT_EQ(home.changed.problems.count, home.whole.problems.count);
}

// The name of the case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Each, CodexChangedFiles, testing::ValuesIn(CHANGES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarvick::codex
