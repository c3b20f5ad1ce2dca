// The queries of a sync after one line was appended must find what changed, not every row of the source: in a store
// that holds one source, or whose statistics were gathered when it was small, a search by source alone reads it all.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <regex>

#include "base/environment.h"
#include "base/output.h"
#include "providers/registry.h"
#include "source/table.h"
#include "support/test_store.h"
#include "sweep/fingerprint.h"
#include "sweep/sync.h"

namespace zarvick {
namespace {

/// How often each statement ran on any connection of the process while this lived, but those of triggers.
class StatementLog {
 public:
  StatementLog() {
    log_ = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_connection));
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;
  ~StatementLog() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_connection));
    log_ = nullptr;
  }

  std::map<std::string, int> runs() const {
    const std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  static int trace_connection(sqlite3* connection, const char**, const void*) {
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &note, nullptr);
    return SQLITE_OK;
  }

  static int note(unsigned, void*, void* statement, void* text) {
    const std::string_view written = static_cast<const char*>(text);
    if (log_ && !written.starts_with("--")) {
      const std::lock_guard lock(log_->mutex_);
      ++log_->runs_[sqlite3_sql(static_cast<sqlite3_stmt*>(statement))];
    }
    return 0;
  }

  static inline StatementLog* log_ = nullptr;
  mutable std::mutex mutex_;
  std::map<std::string, int> runs_;
};

std::string record(std::string_view session, std::string_view uuid, std::string_view type, std::string_view message,
                   std::string_view extra = "") {
  return fmt::format(
      R"({{"type":"{}","sessionId":"{}","uuid":"{}","cwd":"/work/p","timestamp":"2025-01-01T00:00:0{}Z",{}"message":{}}})"
      "\n",
      type, session, uuid, uuid.size() % 10, extra, message);
}

std::string prompt(std::string_view session, std::string_view uuid, std::string_view extra = "") {
  return record(session, uuid, "user", R"({"role":"user","content":"look around"})", extra);
}

std::string call(std::string_view session, std::string_view uuid, std::string_view tool, std::string_view extra = "") {
  return record(session, uuid, "assistant",
                fmt::format(R"({{"id":"m{}","role":"assistant","model":"m","usage":{{"input_tokens":3,)"
                            R"("output_tokens":4}},"content":[{{"type":"tool_use","id":"t{}","name":"{}",)"
                            R"("input":{{"command":"ls","prompt":"go"}}}}]}})",
                            uuid, uuid, tool),
                extra);
}

std::string result(std::string_view session, std::string_view uuid, std::string_view call_uuid) {
  return record(
      session, uuid, "user",
      fmt::format(R"({{"role":"user","content":[{{"type":"tool_result","tool_use_id":"t{}","content":"done"}}]}})",
                  call_uuid));
}

/// What SQLite would answer, for every index of the store, when its source column told little of a row: statistics
/// gathered when the store was small, or that hold many sources, of which the store now holds one.
std::string worst_statistics(sql::Connection& store) {
  std::string script = "ANALYZE; DELETE FROM sqlite_stat1;";
  const auto indexes = must(store.all<std::pair<std::string, std::string>>(
      "SELECT tbl_name, name FROM sqlite_schema WHERE type = 'index' AND tbl_name NOT LIKE '%fts%'"));
  for (const auto& [table, index] : indexes) {
    const auto columns =
        must(store.all<std::string>("SELECT coalesce(name, '') FROM pragma_index_info(?1) ORDER BY seqno", index));
    std::string stat = "1000000";
    for (size_t at = 0; at < columns.size(); ++at) stat += columns[at] == "source" && at == 0 ? " 401" : " 1";
    script += fmt::format("INSERT INTO sqlite_stat1 VALUES ('{}', '{}', '{}');", table, index, stat);
  }
  return script;
}

/// A connection of SQLite's own, which plans a statement without its arguments, with the temporary tables of a sync.
class PlanningConnection {
 public:
  explicit PlanningConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection_,
                           "CREATE TEMP TABLE identity_refresh_scope (source TEXT NOT NULL, session_id TEXT NOT NULL, "
                           "PRIMARY KEY (source, session_id)) WITHOUT ROWID",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  PlanningConnection(const PlanningConnection&) = delete;
  PlanningConnection& operator=(const PlanningConnection&) = delete;
  ~PlanningConnection() { sqlite3_close(connection_); }

  /// The lines of the statement's plan that search an index or table by the source alone, but those of a partial
  /// index, which holds only the rows that the statement asks for.
  std::vector<std::string> searches_by_source(const std::string& statement) const {
    static const std::regex BY_SOURCE(R"(^(?:SEARCH|SCAN) .* USING (?:COVERING )?INDEX (\S+) \(source=\?\)$)");
    std::vector<std::string> found;
    for (const std::string& detail : plan(statement)) {
      std::smatch index;
      if (std::regex_match(detail, index, BY_SOURCE) && !is_partial(index[1])) found.push_back(detail);
      if (detail.starts_with("not planned")) found.push_back(detail);
    }
    return found;
  }

 private:
  std::vector<std::string> plan(const std::string& statement) const {
    std::vector<std::string> details;
    sqlite3_stmt* plan = nullptr;
    const std::string text = "EXPLAIN QUERY PLAN " + statement;
    if (sqlite3_prepare_v2(connection_, text.c_str(), -1, &plan, nullptr) != SQLITE_OK) {
      return {fmt::format("not planned: {}", sqlite3_errmsg(connection_))};
    }
    while (sqlite3_step(plan) == SQLITE_ROW)
      details.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
    sqlite3_finalize(plan);
    return details;
  }

  bool is_partial(const std::string& index) const {
    const std::string query =
        fmt::format("SELECT 1 FROM sqlite_schema WHERE name = '{}' AND sql LIKE '% WHERE %'", index);
    sqlite3_stmt* found = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection_, query.c_str(), -1, &found, nullptr), SQLITE_OK);
    const bool partial = sqlite3_step(found) == SQLITE_ROW;
    sqlite3_finalize(found);
    return partial;
  }

  sqlite3* connection_ = nullptr;
};

struct ClaudeHome : TestStore {
  TemporaryDirectory home = must(TemporaryDirectory::create());
  const EnvironmentScope environment{std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"HOME=" + home.path(), "PATH=/usr/bin:/bin"})};
  /// The files written are as old, to a look an hour later, as a sync's record takes them to be.
  const LaterLookScope later_look{int64_t{3600} * 1'000'000'000};
  const std::string projects = join_path(home.path(), ".claude/projects/-work-p");

  ClaudeHome() { silence_sync_output(); }

  void write(std::string_view name, const std::string& text) {
    const std::string file = join_path(projects, name);
    must(create_directories(parent_path(file).value()));
    must(write_file(file, text));
  }

  void sync() { must(run_locked_sync(builtin_sources(), path, default_provider_roots(builtin_sources()))); }
};

TEST_F(ClaudeHome, NoQueryOfASyncAfterAnAppendedLineSearchesBySourceAlone) {
  const std::string agent = R"("agentId":"1","isSidechain":true,)";
  write("s.jsonl", prompt("s", "1") + call("s", "2", "Task") + result("s", "3", "2") + call("s", "4", "Bash"));
  write("s/subagents/agent-1.jsonl", prompt("s", "a1", agent) + call("s", "a2", "Bash", agent));
  write("o.jsonl", prompt("o", "o1") + call("o", "o2", "Bash") + result("o", "o3", "o2"));
  sync();
  sync();
  run(worst_statistics(store));

  std::map<std::string, int> runs;
  {
    const StatementLog log;
    write("s.jsonl", must(read_file(join_path(projects, "s.jsonl"))) + prompt("s", "5"));
    sync();
    runs = log.runs();
  }
  // Among them, those that look for what the sync wrote.
  ASSERT_TRUE(std::ranges::any_of(runs, [](const auto& run) {
    return run.first.contains("FROM session_events") && run.first.contains("revision > ?1");
  }));

  run(worst_statistics(store));  // Whatever the sync's upkeep of them made of them.
  ASSERT_GT(number("SELECT count(*) FROM sqlite_stat1 WHERE stat LIKE '% 401%'"), 10);
  const PlanningConnection planning(path);  // Which reads the statistics anew.
  for (const auto& [statement, count] : runs) {
    // A question whether a row is there reads one entry at most.
    if (statement.starts_with("SELECT EXISTS(") || statement.ends_with(" LIMIT 1")) continue;
    // What discovery loads once of the whole source, whatever changed: its sessions' ids, and the few of them that
    // stand for a remote session.
    if (statement == "SELECT session_id FROM sessions WHERE source = ?1 ORDER BY session_id" ||
        statement.contains("c.relationship = 'materialized_local'")) {
      continue;
    }
    EXPECT_EQ(planning.searches_by_source(statement), std::vector<std::string>()) << statement;
  }
}

}  // namespace
}  // namespace zarvick
