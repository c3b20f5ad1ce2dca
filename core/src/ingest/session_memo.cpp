/*
 * Remembers, for each connection and thread, which sessions have their local presence and which
 * project keys belong to sessions and directories. Memos register themselves in a thread-local
 * list, through which writers find the innermost one and a changed session row clears the cached
 * keys.
 */
#include "ingest/session_memo.h"

#include <algorithm>
#include <vector>

#include "ingest/presence.h"

namespace zarvick {
namespace {

/// Innermost last.
thread_local std::vector<SweepSessionMemo*> thread_memos;

}  // namespace

StoredProjectKey StoredProjectKey::of(std::optional<ProjectKey> resolved) {
  if (!resolved) return {};
  return {std::move(resolved->key), std::string(name_of(resolved->method))};
}

// Two kinds of absence stay apart: no result means no row, while a result with an empty key means
// a row without one.
Result<std::optional<StoredProjectKey>> read_session_project_key(sql::Connection& store, SessionKey session) {
  return store.find<StoredProjectKey>(
      "SELECT project_key, project_key_method FROM sessions WHERE source = ?1 AND session_id = ?2", session.source,
      session.session_id);
}

SweepSessionMemo::SweepSessionMemo(sql::Connection& store) : store_(store) { thread_memos.push_back(this); }

// Must run on the thread that made the memo, whose list holds the pointer.
SweepSessionMemo::~SweepSessionMemo() { std::erase(thread_memos, this); }

SweepSessionMemo* SweepSessionMemo::of(const sql::Connection& store) {
  const auto found = std::find_if(thread_memos.rbegin(), thread_memos.rend(),
                                  [&](const SweepSessionMemo* memo) { return &memo->store_ == &store; });
  return found == thread_memos.rend() ? nullptr : *found;
}

// Outer memos are cleared too, since each is used again once the inner one ends. The presence flag
// stays.
void SweepSessionMemo::forget_project(const sql::Connection& store, SessionKey session) {
  for (auto* memo : thread_memos) {
    if (&memo->store_ == &store) memo->entry(session).project.reset();
  }
}

void SweepSessionMemo::forget_projects(const sql::Connection& store) {
  for (auto* memo : thread_memos) {
    if (&memo->store_ != &store) continue;
    for (auto& [session, entry] : memo->sessions_) entry.project.reset();
  }
}

Result<void> SweepSessionMemo::ensure_local_presence(SessionKey session) {
  bool& ensured = entry(session).presence_ensured;
  // A failed insert returns here with the flag unset, so the next row tries again.
  if (!ensured) TRY(insert_session_presence(store_, session, Location::Local));
  ensured = true;
  return {};
}

Result<const StoredProjectKey*> SweepSessionMemo::session_project(SessionKey session) {
  auto& project = entry(session).project;
  // A session without a row is remembered as an empty key, so the query is not repeated until the
  // key is forgotten.
  if (!project) project = TRY(read_session_project_key(store_, session)).value_or(StoredProjectKey{});
  return &*project;
}

const StoredProjectKey& SweepSessionMemo::directory_project(std::string_view cwd) {
  const auto known = directories_.find(cwd);
  if (known != directories_.end()) return known->second;
  // A directory that resolves to no key is remembered as well. References stay good because map
  // nodes do not move.
  return directories_.emplace(cwd, StoredProjectKey::of(resolve_project_key(cwd))).first->second;
}

SweepSessionMemo::Entry& SweepSessionMemo::entry(SessionKey session) {
  const auto known = sessions_.find(session);
  // The lookup borrows the key; only a miss copies it, as the map outlives the row's texts.
  return known != sessions_.end() ? known->second : sessions_[session.owned()];
}

}  // namespace zarvick
