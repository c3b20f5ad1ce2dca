/*
 * Runs each scenario of edits against two stores that read the same home directory. Both sweep
 * everything once; after the edits one sweeps everything again and the other only the named paths.
 * The stores are then compared as sorted text, while the row ids and times of the cursors show
 * which transcripts the narrower sweep touched. A second test covers a pending upgrade, during
 * which the filter must not narrow the sweep.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/output.h"
#include "ingest/sync_state.h"
#include "ingest/sync_state_file.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/sweep.h"
#include "support/test_store.h"

// A sweep handed the files that changed since a sweep of every file must leave the store as another such sweep would.

namespace zarvick::claude::changed_files {
namespace {

constexpr const SourceDescriptor* SOURCES[] = {&DESCRIPTOR};

// The seconds come from the length of `uuid`: "1" gives 00:00:01 and "a1" gives 00:00:02, so ids
// of equal length share a time. `extra` lands right before the "message" key and must therefore be
// empty or end with its own comma.
std::string line(std::string_view session_id, std::string_view uuid, std::string_view extra = "") {
  return fmt::format(
      R"({{"type":"user","sessionId":"{}","uuid":"{}","timestamp":"2025-01-01T00:00:0{}Z",{}"message":{{"role":"user","content":"prompt {}"}}}})"
      "\n",
      session_id, uuid, uuid.size() % 10, extra, uuid);
}

/// A record of the subagent "1" of the session.
std::string agent_line(std::string_view session_id, std::string_view uuid) {
  return line(session_id, uuid, R"("agentId":"1","isSidechain":true,)");
}

// The uuid also builds the message id and the tool call's id, so "2" gives "m2" and "t2". Unlike
// `line`, the record has no timestamp.
std::string call_line(std::string_view session_id, std::string_view uuid) {
  return fmt::format(
      R"({{"type":"assistant","sessionId":"{}","uuid":"{}","message":{{"id":"m{}","role":"assistant","model":"m",)"
      R"("content":[{{"type":"tool_use","id":"t{}","name":"Task","input":{{"prompt":"go"}}}}]}}}})"
      "\n",
      session_id, uuid, uuid, uuid);
}

/// A store with its own sync state, swept by Claude Code's transcript sweep.
struct SweptStore : TemporaryStore {
  // The base is built before this member, so `path` is already set when the state is loaded from
  // beside it.
  SyncState state = SyncState::load(sync_state_path(path), SOURCES);
  SweepScope scope;
  SweepProblems problems;

  // Runs only the last phase of the hooks; without a filter it covers every file. The state, scope
  // and problems outlive the call, so a later sweep sees what an earlier one left in them.
  void sweep(const ProviderRoots& roots, PathFilter filter = std::nullopt) {
    SweepContext context{store, state, roots, scope, problems, std::move(filter)};
    must(SWEEP_HOOKS.phases.back().run(context));
  }

  /// Each cursor but those of `except`, with what changes when it is written again or forgotten.
  std::string cursors_except(const std::vector<std::string>& except) {
    std::string cursors;
    for (const auto& [locator, written] : must(store.all<std::pair<std::string, std::string>>(
             "SELECT locator, rowid || ':' || updated_ms FROM transcript_cursors ORDER BY locator"))) {
      if (!contains(except, locator)) cursors += fmt::format("{}={}\n", locator, written);
    }
    return cursors;
  }

  /// Every table's rows, less the columns that tell when or in which order a row was written.
  std::string content() {
    // The names come from the schema, so a table added to the store is compared without a change
    // here.
    const auto tables = must(store.all<std::string>(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts%' "
        "ORDER BY name"));
    std::string text;
    for (const std::string& table : tables) {
      // A column named in this list is not compared at all: two stores that differ only there
      // count as equal.
      const auto columns = must(store.all<std::string>(
          "SELECT name FROM pragma_table_info(?1) WHERE name NOT IN ('id', 'revision', 'epoch', 'version', "
          "'created_ms', 'updated_ms', 'parser_state_json', 'unchanged_stamp', 'stamp_settled_ms') ORDER BY cid",
          table));
      std::string select;
      // Columns a and b become quote("a") || '|' || quote("b"). `quote` writes NULL as a word,
      // which keeps it apart from an empty text and keeps one NULL from turning the whole joined
      // row into NULL. Each table needs at least one column left, or the SELECT would have no
      // expression.
      for (const std::string& column : columns)
        select += fmt::format("{}quote(\"{}\")", select.empty() ? "" : " || '|' || ", column);
      // Sorting by the joined text makes the order of insertion irrelevant, while duplicate rows
      // still show as repeated lines.
      for (const std::string& row :
           must(store.all<std::string>(fmt::format("SELECT {} FROM \"{}\" ORDER BY 1", select, table)))) {
        text += fmt::format("{}: {}\n", table, row);
      }
    }
    return text;
  }
};

enum class Edit { Write, Append, Remove };

struct FileEdit {
  std::string_view name;
  Edit edit;
  std::string text = {};
};

// The files of `before` are written ahead of the first sweeps and `edits` are applied between
// those and the next. Nothing derives `filter` from `edits`, so a case has to name its edited file
// in both. All names are relative to the project directory.
struct ChangedFiles {
  std::string_view what;
  std::vector<std::pair<std::string_view, std::string>> before;
  std::vector<FileEdit> edits;
  /// The files that the filter names.
  std::vector<std::string_view> filter;
  /// The transcripts that the filter's files make the sweep read besides them.
  std::vector<std::string_view> read_besides = {};
};

// Both sidecar texts must be defined above `CASES`, which copies them: globals of one file are
// initialized in the order of their definitions.
const std::string META = R"({"agentType":"explorer","description":"look around"})";
const std::string OTHER_META = R"({"agentType":"planner","description":"plan it"})";

// Only the sidecar case fills `read_besides`: its filter names agent-1.meta.json, but the journal
// agent-1.jsonl is read again for it. The cases with a parent and a subagent's journal leave it
// empty, so the cursor of the unedited one of the two must stay as it was.
const ChangedFiles CASES[] = {
    {"an appended line",
     {{"a.jsonl", line("a", "1")}, {"b.jsonl", line("b", "1")}},
     {{"a.jsonl", Edit::Append, line("a", "2")}},
     {"a.jsonl"}},
    {"a new transcript",
     {{"a.jsonl", line("a", "1")}},
     {{"c.jsonl", Edit::Write, line("c", "1") + line("c", "2")}},
     {"c.jsonl"}},
    {"a subagent's journal that changed, its parent not",
     {{"s.jsonl", line("s", "1") + call_line("s", "2")}, {"s/subagents/agent-1.jsonl", agent_line("s", "a1")}},
     {{"s/subagents/agent-1.jsonl", Edit::Append, agent_line("s", "a2")}},
     {"s/subagents/agent-1.jsonl"}},
    {"a main transcript that changed, its subagent's journal not",
     {{"s.jsonl", line("s", "1") + call_line("s", "2")}, {"s/subagents/agent-1.jsonl", agent_line("s", "a1")}},
     {{"s.jsonl", Edit::Append, line("s", "3")}},
     {"s.jsonl"}},
    {"a second file of the same session",
     {{"a.jsonl", line("a", "1")}, {"a-more.jsonl", line("a", "2")}},
     {{"a-more.jsonl", Edit::Append, line("a", "3")}},
     {"a-more.jsonl"}},
    {"the file that a session of two files stands for",
     {{"a.jsonl", line("a", "1")}, {"a-more.jsonl", line("a", "2")}},
     {{"a.jsonl", Edit::Append, line("a", "3")}},
     {"a.jsonl"}},
    {"a sidecar that changed",
     {{"s.jsonl", line("s", "1")},
      {"s/subagents/agent-1.jsonl", agent_line("s", "a1")},
      {"s/subagents/agent-1.meta.json", META}},
     {{"s/subagents/agent-1.meta.json", Edit::Write, OTHER_META}},
     {"s/subagents/agent-1.meta.json"},
     {"s/subagents/agent-1.jsonl"}},
    {"a filtered transcript that is gone",
     {{"a.jsonl", line("a", "1")}, {"b.jsonl", line("b", "1")}},
     {{"b.jsonl", Edit::Remove}},
     {"b.jsonl"}},
    {"a filtered subagent's journal that is gone",
     {{"s.jsonl", line("s", "1")}, {"s/subagents/agent-1.jsonl", agent_line("s", "a1")}},
     {{"s/subagents/agent-1.jsonl", Edit::Remove}},
     {"s/subagents/agent-1.jsonl"}},
};

/// A home of Claude Code's files.
struct Home {
  // Declared before `roots`, whose initializer takes the path from it.
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  ProviderRoots roots{.home = {.path = directory.path(), .use_environment = false}};

  std::string file(std::string_view name) const { return join_path(directory.path(), ".claude/projects/p", name); }

  void apply(const FileEdit& edit) const {
    const std::string path = file(edit.name);
    if (edit.edit == Edit::Remove) return must(remove_file(path));
    must(create_directories(*parent_path(path)));
    // An append also rewrites the whole file, from its old text plus the new, so the file must
    // already exist. A plain write starts from nothing and replaces what was there.
    const std::string before = edit.edit == Edit::Append ? must(read_file(path)) : "";
    must(write_file(path, before + edit.text));
  }
};

TEST(ClaudeChangedFiles, LeaveTheStoreAsASweepOfEveryFile) {
  silence_sync_output();
  for (const ChangedFiles& changed : CASES) {
    SCOPED_TRACE(changed.what);
    // A fresh home for each case keeps the files of one from being swept in the next.
    const Home home;
    for (const auto& [name, text] : changed.before) home.apply({name, Edit::Write, text});
    SweptStore whole;
    SweptStore filtered;
    // Both stores must start from the same full sweep before any edit, or a later difference could
    // come from the starting point and not from the filter.
    whole.sweep(home.roots);
    filtered.sweep(home.roots);
    for (const FileEdit& edit : changed.edits) home.apply(edit);

    whole.sweep(home.roots);
    std::vector<std::string> paths;
    for (const std::string_view name : changed.filter) paths.push_back(home.file(name));
    // The cursors that the filtered sweep may move. For the sidecar case these are the sidecar
    // named by the filter and the journal read besides it; every other cursor goes into `outside`,
    // taken just before that sweep.
    std::vector<std::string> read = paths;
    for (const std::string_view name : changed.read_besides) read.push_back(home.file(name));
    const std::string outside = filtered.cursors_except(read);
    filtered.sweep(home.roots, paths);
    EXPECT_EQ(filtered.content(), whole.content());
    // What lies outside the filter was neither read again nor forgotten, and the same filter again reads nothing
    // where another sweep of every file reads nothing.
    EXPECT_EQ(filtered.cursors_except(read), outside);
    // With nothing excepted, these hold all cursors, those of the filter's own files included, so
    // that the repeated sweep is checked on them too.
    const std::string whole_before = whole.cursors_except({});
    const std::string filtered_before = filtered.cursors_except({});
    whole.sweep(home.roots);
    filtered.sweep(home.roots, paths);
    if (whole.cursors_except({}) == whole_before) {
      EXPECT_EQ(filtered.cursors_except({}), filtered_before);
    }
    EXPECT_EQ(filtered.state["claude_holding_records"].is_true(), whole.state["claude_holding_records"].is_true());
  }
}

// The filter names only a.jsonl, yet the rows of session b must be upgraded as well. Were they
// passed over, their `raw_facts_version` would stay NULL in one store alone and the contents would
// differ.
TEST(ClaudeChangedFiles, SweepEveryFileWhileAnUpgradeIsPending) {
  silence_sync_output();
  const Home home;
  home.apply({"a.jsonl", Edit::Write, line("a", "1")});
  home.apply({"b.jsonl", Edit::Write, line("b", "1")});
  SweptStore whole;
  SweptStore filtered;
  for (SweptStore* side : {&whole, &filtered}) {
    side->sweep(home.roots);
    // As a sweep that could not finish the upgrade leaves them: the unchanged transcript's rows are of the older kind.
    side->run("UPDATE session_events SET raw_facts_version = NULL WHERE session_id = 'b'");
    side->state.set("claude_raw_message_facts", 0);
  }
  home.apply({"a.jsonl", Edit::Append, line("a", "2")});
  whole.sweep(home.roots);
  filtered.sweep(home.roots, std::vector{home.file("a.jsonl")});
  EXPECT_EQ(filtered.content(), whole.content());
  EXPECT_EQ(filtered.state["claude_raw_message_facts"].integer(), whole.state["claude_raw_message_facts"].integer());
  // The equality above would also hold if neither sweep had finished the upgrade and both values
  // were still 0. A missing value counts as 0 and fails here too.
  EXPECT_GT(filtered.state["claude_raw_message_facts"].integer().value_or(0), 0);
}

}  // namespace
}  // namespace zarvick::claude::changed_files
