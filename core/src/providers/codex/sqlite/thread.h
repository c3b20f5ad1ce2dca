#pragma once

// A thread is read from its rollout whenever that holds all of it, and from the databases only while it does not.

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "providers/codex/sqlite/pair.h"
#include "store/catalog_row.h"

namespace zarvick::codex {

/// The most rows that any list from Codex's databases may have. Queries ask for one more, to notice.
inline constexpr size_t SAFETY_LIMIT = 100'000;

struct Thread {
  std::string id;
  std::optional<std::string> rollout_path;
  int64_t created = 0;
  int64_t updated = 0;
  /// Who started the thread: a word, or a JSON object for a subagent.
  std::optional<std::string> source;
  std::optional<std::string> cwd;
  std::optional<std::string> branch;
  std::optional<std::string> repo;
  std::optional<std::string> title;
  std::optional<std::string> name;
  std::optional<std::string> first_user_message;
  std::optional<std::string> originator;
  std::optional<std::string> version;
  std::optional<std::string> model;
  std::optional<int64_t> tokens_used;
  bool archived = false;
  std::optional<std::string> agent_nickname;
  std::optional<std::string> agent_role;
  std::optional<std::string> thread_source;
  /// How far into the rollout the history database has come; 0 while it has no row for the thread.
  int64_t next_ordinal = 0;
  int64_t next_offset = 0;

  RECORD_FIELDS(id, rollout_path, created, updated, source, cwd, branch, repo, title, name, first_user_message,
                originator, version, model, tokens_used, archived, agent_nickname, agent_role, thread_source,
                next_ordinal, next_offset)
  static constexpr json::Form JSON_FORM{.omitted = "thread_source"};

  /// Changes whenever the thread does.
  std::string stamp() const;
  json::Value parsed_source() const;
  /// A subagent's thread is no session of the catalog.
  bool is_child() const;
  bool rollout_is_complete() const;
};

using Threads = std::vector<Thread>;

/// Whether the file is a regular one of at least `offset` bytes, once decompressed.
bool rollout_reaches(std::string_view path, int64_t offset);

/// The paginated threads that meet `condition`, a fixed text that may go on to order and limit them.
Result<Threads> query_codex_threads(sql::Connection& state, std::string_view condition, const sql::Arguments& values);
Result<std::optional<Thread>> read_codex_thread_row(sql::Connection& state, std::string_view thread_id);

/// Sets the thread's `next_ordinal` and `next_offset`, and answers whether the history database has them.
Result<bool> attach_projection_state(sql::Connection& history, Thread& thread);
Result<void> attach_projection_states(const CodexSqlitePair& pair, Threads& threads);

/// The thread's catalog row.
CatalogSession catalog_session_of(const Thread& thread, std::string locator);

}  // namespace zarvick::codex
