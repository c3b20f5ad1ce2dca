#include "project_identity/refresh.h"

#include "project_identity/directory_inputs.h"
#include "project_identity/inheritance.h"
#include "project_identity/project_key.h"
#include "project_identity/session_keys.h"
#include "sql/probe.h"
#include "store/feed_head.h"

namespace zarvick {
namespace {

/// The revision up to which keys are known to be consistent, if the next refresh can start from it.
Result<std::optional<int64_t>> identity_refreshed_revision(sql::Connection& store, const FeedHead& head) {
  if (!TRY(sql::table_exists(store, "project_identity_refreshed"))) return std::nullopt;
  return store.find<int64_t>("SELECT revision FROM project_identity_refreshed WHERE epoch = ?1 AND revision <= ?2",
                             head.stored_epoch(), head.revision);
}

Result<void> record_refresh(sql::Connection& store, const FeedHead& head) {
  TRY(store.execute_script(
      "CREATE TABLE IF NOT EXISTS project_identity_refreshed (epoch INTEGER PRIMARY KEY, revision INTEGER NOT NULL)"));
  TRY(
      store.execute("INSERT INTO project_identity_refreshed (epoch, revision) VALUES (?1, ?2) "
                    "ON CONFLICT(epoch) DO UPDATE SET revision = excluded.revision",
                    head.stored_epoch(), head.revision));
  return store.execute("DELETE FROM project_identity_refreshed WHERE epoch <> ?1", head.stored_epoch());
}

/// The sessions whose rows or events changed, and all that descend from one whose offer to its children did.
Result<void> fill_refresh_scope(sql::Connection& store, int64_t since) {
  TRY(store.execute_script(R"(
    CREATE TEMP TABLE IF NOT EXISTS identity_refresh_scope (
      source TEXT NOT NULL, session_id TEXT NOT NULL, PRIMARY KEY (source, session_id)) WITHOUT ROWID;
    DELETE FROM temp.identity_refresh_scope;)"));
  // For a plain UNION, SQLite would read each table whole in session order instead of searching it by revision.
  constexpr std::string_view FILL = R"(
    WITH RECURSIVE moved(source, session_id) AS (
      SELECT source, session_id FROM sessions
      WHERE revision > ?1 AND project_key IS NOT NULL AND project_key_method IN ('remote', 'inherited')
      UNION ALL SELECT source, child_session_id FROM session_relationships
      WHERE revision > ?1 AND child_session_id IS NOT NULL
      UNION ALL SELECT source, session_id FROM evidence_tombstones WHERE kind = 'session' AND revision > ?1
    ), descendant(source, session_id, depth) AS (
      SELECT source, session_id, 0 FROM moved
      UNION SELECT r.source, r.child_session_id, d.depth + 1 FROM descendant d
      JOIN session_relationships r ON r.source = d.source AND r.parent_session_id = d.session_id
      WHERE +r.child_session_id IS NOT NULL AND d.depth < ?2
    )
    INSERT OR IGNORE INTO temp.identity_refresh_scope (source, session_id)
    SELECT source, session_id FROM descendant
    UNION ALL SELECT source, session_id FROM sessions WHERE revision > ?1
    UNION ALL SELECT source, session_id FROM session_events WHERE revision > ?1)";
  return store.execute(FILL, since, MAX_INHERITANCE_DEPTH);
}

Result<uint64_t> backfill_scope(sql::Connection& store) {
  uint64_t changed = 0;
  const auto scope = TRY(store.all<SessionIdentity>("SELECT source, session_id FROM temp.identity_refresh_scope"));
  for (const SessionIdentity& session : scope) changed += TRY(backfill_event_project_keys(store, session));
  return changed;
}

Result<uint64_t> propagate_keys(sql::Connection& store, RefreshExtent extent) {
  uint64_t changed = TRY(inherit_parent_project_keys(store, extent));
  changed += TRY(extent == RefreshExtent::Scope ? backfill_scope(store) : backfill_event_project_keys(store));
  return changed + TRY(inherit_event_project_keys(store, extent));
}

Result<uint64_t> refresh_since(sql::Connection& store, int64_t since) {
  // A removed relationship no longer says whose child it was.
  const bool relationship_removed = TRY(
      store.has_row("SELECT 1 FROM evidence_tombstones WHERE kind = 'relationship' AND revision > ?1 LIMIT 1", since));
  if (relationship_removed) return refresh_all_project_keys(store);

  // A session whose row is as it was, in a directory whose inputs are as they were, would be given its key again.
  const bool inputs_hold = TRY(directory_inputs_hold(store));
  const uint64_t derived = TRY(store_session_project_keys(store, inputs_hold ? std::optional(since) : std::nullopt));
  TRY(fill_refresh_scope(store, since));
  const uint64_t changed = derived + TRY(propagate_keys(store, RefreshExtent::Scope));
  TRY(record_directory_inputs(store, !inputs_hold));
  return changed;
}

}  // namespace

Result<uint64_t> refresh_project_identities(sql::Connection& store) {
  const GitLookupScope git_lookups;  // What it records is what this call derived.
  const auto head = read_change_feed_head(store);
  if (!head) return refresh_all_project_keys(store);

  const auto since = TRY(identity_refreshed_revision(store, *head));
  auto changed = since ? refresh_since(store, *since) : refresh_all_project_keys(store);
  if (changed && since != static_cast<int64_t>(head->revision)) TRY(record_refresh(store, *head));
  // The next refresh then looks at everything. The step's own error is the one worth reporting.
  if (!changed && since) (void)store.execute("DELETE FROM project_identity_refreshed");
  return changed;
}

Result<uint64_t> refresh_all_project_keys(sql::Connection& store) {
  const GitLookupScope git_lookups;
  const uint64_t derived = TRY(store_session_project_keys(store));
  const uint64_t changed = derived + TRY(propagate_keys(store, RefreshExtent::WholeStore));
  TRY(record_directory_inputs(store, true));
  return changed;
}

}  // namespace zarvick
