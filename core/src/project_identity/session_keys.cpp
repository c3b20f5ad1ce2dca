/*
 * Derives the keys of sessions, stores them and copies them onto events. One route works in bulk:
 * `store_session_project_keys` derives from the sessions' own columns, and the backfill functions
 * bring events up to their session's key. The other, `recompute_session_project_key`, settles one
 * session with its ancestors' help, writes its row and events, and goes on to its descendants.
 * Both avoid rewriting rows that already have the right key, so the counts they return are real
 * changes.
 */
#include "project_identity/session_keys.h"

#include <deque>
#include <set>

#include "base/cancellation.h"
#include "project_identity/inheritance.h"
#include "project_identity/stored_identity.h"

namespace zarvick {
namespace {

/// A derived remote key replaces a path or an inherited key; a derived path key only another path key.
bool replaces_stored_key(const ProjectKey& derived, const StoredIdentity& stored) {
  // With the stored key "/a", a derived "/b" replaces it, and so does any remote key. A stored
  // inherited key withstands a derived path key, because the inherited one stands for a known
  // remote. A stored remote key is never replaced here.
  if (!stored.project_key) return true;
  const bool is_remote = derived.method == ProjectKeyMethod::Remote;
  if (stored.has_key(ProjectKeyMethod::Path)) return is_remote || stored.project_key != derived.key;
  return is_remote && stored.has_key(ProjectKeyMethod::Inherited);
}

/// The events `e` whose session `s` has a key for them.
std::string event_project_key_backfill_from() {
  // CROSS JOIN makes SQLite keep `sessions` as the outer loop. An event is picked if its session's
  // key ranks higher, or ranks the same but differs: a path key (1) gives way to an inherited one
  // (2), while a remote key (3) on the event outlasts both.
  return fmt::format(
      "FROM sessions s CROSS JOIN session_events e ON e.source = s.source AND e.session_id = s.session_id "
      "WHERE s.project_key IS NOT NULL "
      "AND (({0}) > ({1}) OR (({0}) = ({1}) AND (e.project_key IS NULL OR e.project_key <> s.project_key)))",
      project_key_rank("s.project_key", "s.project_key_method"),
      project_key_rank("e.project_key", "e.project_key_method"));
}

template <class... Args>
Result<uint64_t> backfill(sql::Connection& store, std::string_view from, const Args&... args) {
  // An update takes the write lock even when it changes nothing.
  if (!TRY(store.has_row(fmt::format("SELECT 1 {} LIMIT 1", from), args...))) return 0;
  // Key and method are copied in one assignment, so an event cannot end up with the key of one
  // method and the name of another. `from` serves the test above and this update alike, which is
  // why both receive the same arguments.
  return store.change(
      fmt::format("UPDATE session_events SET (project_key, project_key_method) = "
                  "(SELECT s.project_key, s.project_key_method FROM sessions s "
                  "WHERE s.source = session_events.source AND s.session_id = session_events.session_id) "
                  "WHERE id IN (SELECT e.id {})",
                  from),
      args...);
}

void set_key(StoredIdentity& identity, std::string key, ProjectKeyMethod method) {
  identity.project_key = std::move(key);
  identity.project_key_method = name_of(method);
}

// False for a remote key, and also for a key whose stored method is missing or unknown; such a key
// is left as it is.
bool can_improve(const StoredIdentity& identity) {
  return !identity.project_key || is_one_of(identity.project_key_method, {"path", "inherited"});
}

Result<std::optional<StoredIdentity>> read_session_identity_columns(sql::Connection& store, SessionKey session) {
  return store.find<StoredIdentity>(
      "SELECT cwd, repo_url, project_key, project_key_method FROM sessions WHERE source = ? AND session_id = ?",
      session.source, session.session_id);
}

/// The identity with the best key that its own columns or its ancestors give. A session may have no row.
Result<StoredIdentity> best_identity(sql::Connection& store, SessionKey session) {
  // Without a row the identity is empty, so nothing can be derived from its columns and only
  // ancestors can supply a key.
  StoredIdentity identity = TRY(read_session_identity_columns(store, session)).value_or(StoredIdentity());
  // A method without a key says nothing, so it is cleared here, and the row is later written with
  // both columns NULL.
  if (!identity.project_key) identity.project_key_method.reset();
  if (!can_improve(identity)) return identity;

  auto derived = identity.derive_key();
  if (derived && replaces_stored_key(*derived, identity)) set_key(identity, std::move(derived->key), derived->method);
  // A derived remote key ends the search. A path key does not, since an ancestor's remote key is
  // still preferred to it.
  if (!can_improve(identity)) return identity;

  // If the ancestors offer nothing, the key found so far stays, even when it is a previously
  // inherited one.
  auto inherited = TRY(inherited_project_key(store, session));
  if (inherited) set_key(identity, std::move(*inherited), ProjectKeyMethod::Inherited);
  return identity;
}

Result<uint64_t> write_session_key(sql::Connection& store, SessionKey session, TextView key, TextView method) {
  // IS NOT treats NULL as a comparable value, so clearing a key works and an unchanged row is not
  // counted. A session without a row changes nothing.
  return store.change(
      "UPDATE sessions SET project_key = ?3, project_key_method = ?4 WHERE source = ?1 AND session_id = ?2 "
      "AND (project_key IS NOT ?3 OR project_key_method IS NOT ?4)",
      session.source, session.session_id, key, method);
}

Result<uint64_t> write_event_keys(sql::Connection& store, SessionKey session, std::string_view key, TextView method) {
  // For an inherited key ?5 is 2: events ranked 0 or 1 take it, those ranked 2 only if their key
  // differs, and those ranked 3 keep theirs.
  return store.change(
      fmt::format("UPDATE session_events SET project_key = ?3, project_key_method = ?4 "
                  "WHERE source = ?1 AND session_id = ?2 AND (({0}) < ?5 OR (({0}) = ?5 AND project_key IS NOT ?3))",
                  project_key_rank("project_key", "project_key_method")),
      session.source, session.session_id, key, method, project_key_method_rank(method));
}

Result<uint64_t> recompute_one_session(sql::Connection& store, SessionKey session) {
  const StoredIdentity best = TRY(best_identity(store, session));
  uint64_t changed = TRY(write_session_key(store, session, best.project_key, best.project_key_method));
  // Without a key the events are left alone, so they keep whatever key they already carry.
  if (best.project_key) changed += TRY(write_event_keys(store, session, *best.project_key, best.project_key_method));
  return changed;
}

/// The "+" keeps SQLite from walking every edge of the source through the index of children.
Result<std::vector<std::string>> child_session_ids(sql::Connection& store, SessionKey parent) {
  return store.all<std::string>(
      "SELECT child_session_id FROM session_relationships "
      "WHERE source = ? AND parent_session_id = ? AND +child_session_id IS NOT NULL ORDER BY +child_session_id",
      parent.source, parent.session_id);
}

}  // namespace

Result<uint64_t> store_session_project_keys(sql::Connection& store, std::optional<int64_t> since) {
  constexpr std::string_view IMPROVABLE =
      "SELECT source, session_id, cwd, repo_url, project_key, project_key_method FROM sessions "
      "WHERE (project_key IS NULL OR project_key_method IN ('path', 'inherited')) "
      "AND (cwd IS NOT NULL OR repo_url IS NOT NULL)";
  using Row = std::pair<SessionIdentity, StoredIdentity>;
  // With `since`, only rows of a later revision are read. The caller must know that the
  // directories' inputs are unchanged, as an older row whose directory now gives another key would
  // be missed.
  const auto sessions =
      TRY(since ? store.all<Row>(fmt::format("{} AND revision > ?", IMPROVABLE), *since) : store.all<Row>(IMPROVABLE));
  uint64_t changed = 0;
  for (const auto& [session, stored] : sessions) {
    const auto derived = stored.derive_key();
    // This also passes over sessions whose derived key equals the stored one, such as an unchanged
    // path key, and thus saves a write.
    if (!derived || !replaces_stored_key(*derived, stored)) continue;
    // Outside a transaction, another process may have written the row since it was read.
    changed += TRY(
        store.change("UPDATE sessions SET project_key = ?, project_key_method = ? WHERE source = ? AND session_id = ? "
                     "AND (cwd, repo_url, project_key, project_key_method) IS (?, ?, ?, ?)",
                     derived->key, derived->method, session.source, session.session_id, stored.cwd, stored.repo_url,
                     stored.project_key, stored.project_key_method));
  }
  return changed;
}

Result<uint64_t> backfill_event_project_keys(sql::Connection& store) {
  return backfill(store, event_project_key_backfill_from());
}

Result<uint64_t> backfill_event_project_keys(sql::Connection& store, SessionKey session) {
  return backfill(store, event_project_key_backfill_from() + " AND s.source = ?1 AND s.session_id = ?2", session.source,
                  session.session_id);
}

Result<uint64_t> recompute_session_project_key(sql::Connection& store, SessionKey session) {
  // Breadth first, so that a session's new key is in the store before its children are recomputed
  // and look to it. `seen` starts with the session itself, so cycles end, and a child of several
  // parents is queued once.
  std::deque<std::pair<std::string, int>> queue{{std::string(session.session_id), 0}};
  std::set<std::string> seen{queue.front().first};
  uint64_t changed = 0;
  for (; !queue.empty(); queue.pop_front()) {
    TRY(check_sweep_cancelled());
    // These references stay valid while children are appended, because adding at the end of a
    // deque does not move its elements. The front is popped only after the body has finished with
    // them.
    const auto& [session_id, depth] = queue.front();
    changed += TRY(recompute_one_session(store, {session.source, session_id}));
    // Descendants at depth 64 are still recomputed, but their children are not queued.
    if (depth == MAX_INHERITANCE_DEPTH) continue;
    for (std::string& child : TRY(child_session_ids(store, {session.source, session_id}))) {
      if (seen.insert(child).second) queue.emplace_back(std::move(child), depth + 1);
    }
  }
  return changed;
}

}  // namespace zarvick
