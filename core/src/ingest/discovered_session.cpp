/*
 * Merges a session found by a shallow read into its stored row through one upsert, whose conflict
 * rules decide column by column which value survives. A local find first learns whether another
 * file owns the row and, if so, gives up the fields bound to its own file; a remote find first
 * puts an older local row's presence on record. The presence, the row and the source's amendment
 * share one transaction. Project keys are improved in a separate call, which replaces only a key
 * of equal or lower rank.
 */
#include "ingest/discovered_session.h"

#include "ingest/catalog_owner.h"
#include "ingest/merge_rules.h"
#include "ingest/presence.h"
#include "ingest/session_memo.h"
#include "json/record.h"
#include "project_identity/inheritance.h"
#include "sql/atomically.h"

namespace zarvick {
namespace {

// Works only inside a statement where `sessions` names the stored row, as in the conflict clause
// of the upsert.
constexpr std::string_view HAS_LOCAL_PRESENCE =
    "EXISTS (SELECT 1 FROM session_presences p "
    "WHERE p.source = sessions.source AND p.session_id = sessions.session_id AND p.location = 'local')";
/// Rows from before there were discovery states count as read in full.
constexpr std::string_view IS_FULLY_READ = "COALESCE(sessions.discovery_state, 'full') = 'full'";

/// An activity window only widens, unless its source's shallow read knows the exact one.
std::string widened(std::string_view column, std::string_view outer) {
  // SQLite's two-argument MIN and MAX give NULL if either side is NULL, so the COALESCE then takes
  // whichever side is known. With MIN, stored 100 and found 50 give 50, while stored NULL and
  // found 50 also give 50. A source 'grok' may narrow the window, since its found value replaces
  // the stored one.
  return fmt::format(
      "CASE WHEN excluded.source = 'grok' THEN COALESCE(excluded.{0}, sessions.{0}) "
      "ELSE COALESCE({1}(sessions.{0}, excluded.{0}), excluded.{0}, sessions.{0}) END",
      column, outer);
}

/// A full read knows better than a shallow one.
std::string preferring_full_read(std::string_view column) {
  // On a fully read row a shallow find fills only a NULL; on a shallow row the newer value wins
  // and a missing one keeps what is stored.
  return fmt::format(
      "CASE WHEN {1} THEN COALESCE(sessions.{0}, excluded.{0}) ELSE COALESCE(excluded.{0}, sessions.{0}) END", column,
      IS_FULLY_READ);
}

// ?17 is the location of the write, and ?20 the title as it was given.
MergeRules discovered_session_rules() {
  // While a local presence exists, a remote write can fill a missing `raw_path` but not replace
  // one, and cannot touch the kind of a 'grok' session. Otherwise a 'grok' find sets the kind even
  // to NULL. The discovery state never falls: 'full' stays, and a NULL from an older row becomes
  // 'full'.
  MergeRules rules("sessions");
  rules.rank_project_key()
      .fill({"cwd", "git_branch", "last_assistant_text", "first_prompt", "models_json", "originator", "agent_version"})
      .fill({"repo_url", "initial_commit", "workspace_roots_json", "source_stamp"})
      .set("first_activity_ms", widened("first_activity_ms", "MIN"))
      .set("last_activity_ms", widened("last_activity_ms", "MAX"))
      .set("raw_path",
           fmt::format("CASE WHEN ?17 = 'remote' AND {} THEN COALESCE(sessions.raw_path, excluded.raw_path) "
                       "ELSE COALESCE(excluded.raw_path, sessions.raw_path) END",
                       HAS_LOCAL_PRESENCE))
      .set("title", fmt::format("CASE WHEN excluded.source = 'grok-bot' AND ?17 = 'local' AND ?20 IS NOT NULL "
                                "THEN excluded.title ELSE {} END",
                                preferring_full_read("title")))
      .set(
          "session_kind",
          fmt::format("CASE WHEN excluded.source <> 'grok' THEN COALESCE(excluded.session_kind, sessions.session_kind) "
                      "WHEN ?17 = 'remote' AND {} THEN sessions.session_kind ELSE excluded.session_kind END",
                      HAS_LOCAL_PRESENCE))
      .set("agent_name", preferring_full_read("agent_name"))
      .set("discovery_state", fmt::format("CASE WHEN {} THEN 'full' ELSE 'shallow' END", IS_FULLY_READ));
  return rules;
}

std::string discovered_session_upsert_sql() {
  // The parameter numbers follow the order of the arguments in `merge_catalog_row`; ?17 is bound
  // but fills no column, so the values skip from ?16 to ?18. For 'grok-bot' an empty title becomes
  // NULL here, and since ?20 itself is not NULL, a local write then clears the stored title. A
  // title that was not given leaves it alone.
  return fmt::format(
      "INSERT INTO sessions (session_id, source, cwd, git_branch, first_activity_ms, last_activity_ms, "
      "last_assistant_text, raw_path, first_prompt, models_json, originator, agent_version, repo_url, initial_commit, "
      "workspace_roots_json, source_stamp, project_key, project_key_method, title, session_kind, agent_name, "
      "parser_version, discovery_state) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?18, ?19, "
      "CASE WHEN ?2 = 'grok-bot' THEN NULLIF(?20, '') ELSE ?20 END, ?21, ?22, 1, 'shallow') "
      "ON CONFLICT(session_id, source) DO UPDATE SET {} RETURNING {}",
      discovered_session_rules().assignments(), CATALOG_COLUMNS);
}

SessionKey key_of(const CatalogSession& session) { return {session.source, session.session_id}; }

/// An empty list keeps the stored one.
std::optional<std::string> list_json(const std::vector<std::string>& list) {
  return list.empty() ? std::nullopt : std::optional(json::to_text(list));
}

/// What may still be written when another file owns the row.
CatalogSession without_file_bound_fields(CatalogSession session) {
  // Path and stamp are dropped together, so that the row cannot pair one file's path with another
  // file's stamp. Fields such as the directory, the branch and the activity times still merge.
  session.first_prompt = session.last_assistant_text = session.title = session.agent_version = std::nullopt;
  session.raw_path = session.source_stamp = std::nullopt;
  session.models.clear();
  return session;
}

/// A row from before there were presences is local; that must be on record before a remote presence joins it.
Result<void> record_legacy_presence(sql::Connection& store, SessionKey session) {
  // The test is for a presence at any location, so this must run before the remote one is written;
  // afterwards it would insert nothing, and the remote path could then replace the local one. A
  // session without a row selects nothing and gains no presence.
  return store.execute(
      "INSERT INTO session_presences (source, session_id, location, raw_locator, source_stamp, discovery_state) "
      "SELECT source, session_id, 'local', raw_path, source_stamp, discovery_state FROM sessions "
      "WHERE source = ?1 AND session_id = ?2 "
      "AND NOT EXISTS (SELECT 1 FROM session_presences WHERE source = ?1 AND session_id = ?2)",
      session.source, session.session_id);
}

StoredProjectKey project_of(const CatalogSession& found) {
  // A key that comes without a method is ranked as 'path', which a later refresh may replace with
  // any better one.
  if (found.project_key) return {found.project_key, found.project_key_method.value_or("path")};
  return StoredProjectKey::of(resolve_project_key(found.cwd, found.repo_url));
}

Result<CatalogSession> merge_catalog_row(sql::Connection& store, const CatalogSession& found, Location location) {
  static const std::string SQL = discovered_session_upsert_sql();
  // Runs before the upsert, because the conflict rules look up the session's presences.
  TRY(upsert_session_presence(store, {.session = key_of(found),
                                      .location = location,
                                      .raw_locator = found.raw_path,
                                      .source_stamp = found.source_stamp,
                                      .discovery_state = found.discovery_state}));
  const StoredProjectKey project = project_of(found);
  auto returned = TRY(store.query(
      SQL, found.session_id, found.source, found.cwd, found.git_branch, found.first_activity_ms, found.last_activity_ms,
      found.last_assistant_text, found.raw_path, found.first_prompt, list_json(found.models), found.originator,
      found.agent_version, found.repo_url, found.initial_commit, list_json(found.workspace_roots), found.source_stamp,
      location, project.key, project.method, found.title, found.session_kind, found.agent_name));
  if (!TRY(returned.next())) return fail(sql::Connection::no_rows_error());
  CatalogSession row = TRY(catalog_session_from_row(returned));
  TRY(returned.finish());
  // The upsert may have changed the project key, so what was remembered of it must go.
  SweepSessionMemo::forget_project(store, key_of(found));
  return row;
}

/// Whichever file was met first, the row ends with the title that any of them gives.
Result<void> fill_missing_title(sql::Connection& store, const CatalogSession& found, CatalogSession& row) {
  // The merge before this was given no title, because it was among the fields held back. The row
  // in hand is updated as well, so that the caller sees what is stored.
  if (row.title || !found.title) return {};
  TRY(store.execute("UPDATE sessions SET title = ? WHERE source = ? AND session_id = ? AND title IS NULL", found.title,
                    found.source, found.session_id));
  row.title = found.title;
  return {};
}

Result<CatalogSession> write_local(sql::Connection& store, const CatalogSession& found, const CatalogHooks* hooks) {
  // The owner is settled before the merge, which may itself change the `raw_path` that the
  // decision compares.
  if (TRY(resolve_catalog_owner(store, key_of(found), found.raw_path, hooks))) {
    CatalogSession row = TRY(merge_catalog_row(store, without_file_bound_fields(found), Location::Local));
    if (hooks && hooks->title_outlives_owner) TRY(fill_missing_title(store, found, row));
    return row;
  }
  return merge_catalog_row(store, found, Location::Local);
}

Result<CatalogSession> write_remote(sql::Connection& store, const CatalogSession& found) {
  TRY(record_legacy_presence(store, key_of(found)));
  return merge_catalog_row(store, found, Location::Remote);
}

/// Absent when nothing can improve on the row's key.
Result<std::optional<ProjectKey>> best_project_key(sql::Connection& store, const CatalogSession& row) {
  // The ranking is remote, then inherited, then path, and nothing outranks a remote key.
  if (row.project_key_method == "remote") return std::nullopt;
  auto resolved = resolve_project_key(row.cwd, row.repo_url);
  // A key resolved from the path is held back here, because an ancestor's key would be better.
  if (resolved && resolved->method == ProjectKeyMethod::Remote) return resolved;
  if (auto inherited = TRY(inherited_project_key(store, key_of(row)))) {
    return ProjectKey{std::move(*inherited), ProjectKeyMethod::Inherited};
  }
  // When no ancestor gives a key now, a row that already inherited one is not lowered to its
  // path's key.
  return row.project_key_method == "inherited" ? std::nullopt : resolved;
}

}  // namespace

Result<CatalogSession> write_discovered_session(sql::Connection& store, const CatalogSession& found, Location location,
                                                const CatalogHooks* hooks) {
  CatalogSession row;
  // The hook sees the merged row and runs inside the transaction, so its failure undoes the merge
  // too.
  TRY(sql::atomically(store, [&]() -> Result<void> {
    row = TRY(location == Location::Local ? write_local(store, found, hooks) : write_remote(store, found));
    return hooks && hooks->amend_discovered ? hooks->amend_discovered(store, row) : Result<void>();
  }));
  row.from_cache = false;
  return row;
}

Result<void> refresh_discovered_project_key(sql::Connection& store, CatalogSession& row) {
  const auto best = TRY(best_project_key(store, row));
  if (!best || (row.project_key == best->key && row.project_key_method == name_of(best->method))) return {};
  // The ranking is tested again against the stored row, because `row` may be out of date: a stored
  // remote key is not replaced, and an inherited one gives way only to a remote or another
  // inherited key.
  TRY(store.execute(
      "UPDATE sessions SET project_key = ?1, project_key_method = ?2 WHERE source = ?3 AND session_id = ?4 "
      "AND (project_key IS NULL OR project_key_method = 'path' "
      "OR (project_key_method = 'inherited' AND ?2 IN ('remote', 'inherited')))",
      best->key, best->method, row.source, row.session_id));
  // The store may hold a better key than the row that the caller had.
  if (auto stored = TRY(read_session_project_key(store, key_of(row)))) {
    row.project_key = std::move(stored->key);
    row.project_key_method = std::move(stored->method);
  }
  return {};
}

}  // namespace zarvick
