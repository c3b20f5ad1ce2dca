/*
 * Keeps the `sessions` row of a session and answers small questions about its stored rows. The
 * upsert first settles which file owns the row, then merges or replaces its columns, clears the
 * cached project key, and last writes the local presence with a matching locator.
 */
#include "ingest/session_rows.h"

#include "base/file.h"
#include "ingest/catalog_owner.h"
#include "ingest/merge_rules.h"
#include "ingest/presence.h"
#include "ingest/session_memo.h"

namespace zarvick {
namespace {

// ?11 asks to replace rather than merge; ?12 says that another file owns the row.
std::string session_upsert_sql() {
  // With a stored window of 100 to 500 and a given one of 200 to 600, a merge stores 100 to 600
  // and a replacement 200 to 600. The window follows the given times even where another file owns
  // the row. The last assistant text tests ?12 before ?11, so the owner's text survives a
  // replacement; otherwise a replacement with no text clears it.
  MergeRules rules("sessions");
  rules.rank_project_key()
      .fill({"cwd", "git_branch"})
      .set("first_activity_ms", "CASE WHEN ?11 THEN ?5 ELSE MIN(COALESCE(sessions.first_activity_ms, ?5), ?5) END")
      .set("last_activity_ms", "CASE WHEN ?11 THEN ?6 ELSE MAX(COALESCE(sessions.last_activity_ms, ?6), ?6) END")
      .set("last_assistant_text",
           "CASE WHEN ?12 THEN sessions.last_assistant_text WHEN ?11 THEN ?7 "
           "ELSE COALESCE(?7, sessions.last_assistant_text) END")
      .set("raw_path", "CASE WHEN ?12 THEN sessions.raw_path ELSE COALESCE(?8, sessions.raw_path) END")
      .replace({"parser_version", "discovery_state"});
  // Here ?1 is the session id and ?2 the source, the reverse of the event statement. ?11 and ?12
  // matter only on conflict: a new row takes all the given values.
  return fmt::format(
      "INSERT INTO sessions (session_id, source, cwd, git_branch, first_activity_ms, last_activity_ms, "
      "last_assistant_text, raw_path, project_key, project_key_method, parser_version, discovery_state) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, 'full') ON CONFLICT(session_id, source) DO UPDATE SET {}",
      rules.assignments());
}

/// The locator that the local presence is to take: none where another file owns the row. Where the session's local
/// observation names this file by another way, through a link, the presence keeps the listing's name, as the
/// observation's mirror writes it, so that the order of a listing and a read leaves one locator.
Result<std::optional<std::string>> presence_locator(sql::Connection& store, SessionKey session, TextView raw_path,
                                                    bool owned_elsewhere) {
  if (owned_elsewhere || !raw_path) return std::nullopt;
  // A comparison sorts as 0 before 1, so 'legacy-unknown' connectors come last, and available
  // observations come first among the rest. The connector columns then make the choice stable.
  auto observed = TRY(store.find<std::optional<std::string>>(
      "SELECT raw_locator FROM session_observations WHERE source = ? AND session_id = ? AND location = 'local' "
      "ORDER BY connector_id = 'legacy-unknown', access_state != 'available', connector_id, connector_instance "
      "LIMIT 1",
      session.source, session.session_id));
  // The given path is used when there is no observation, when its locator is null, or when it
  // names a different file.
  if (!observed || !*observed || !paths_name_same_file(**observed, *raw_path)) return std::string(*raw_path);
  return std::move(*observed);
}

}  // namespace

Result<void> upsert_session_row(sql::Connection& store, const SessionRowUpdate& update, SessionRowMode mode,
                                const CatalogHooks* hooks) {
  static const std::string SQL = session_upsert_sql();
  const SessionKey session = update.session;
  // Must come before the upsert, which needs the answer as ?12; the presence locator depends on it
  // too.
  const bool owned_elsewhere = TRY(resolve_catalog_owner(store, session, update.raw_path, hooks));
  const auto project = StoredProjectKey::of(resolve_project_key(update.cwd));
  TRY(store.execute(SQL, session.session_id, session.source, update.cwd, update.git_branch, update.first_activity_ms,
                    update.last_activity_ms, update.last_assistant_text, update.raw_path, project.key, project.method,
                    mode == SessionRowMode::Replace, owned_elsewhere));
  // The upsert may have changed the project key. Without this, later events on this connection
  // would still be written with the key cached before.
  SweepSessionMemo::forget_project(store, session);
  const auto locator = TRY(presence_locator(store, session, update.raw_path, owned_elsewhere));
  return upsert_session_presence(store, {.session = session, .raw_locator = locator, .discovery_state = "full"});
}

Result<bool> update_session_title(sql::Connection& store, SessionKey session, TextView title) {
  if (!title) return false;
  // `IS NOT` also compares nulls, so a row without a title takes its first one. An equal title or
  // a missing session changes no row and answers false.
  return TRY(store.change("UPDATE sessions SET title = ?1 WHERE source = ?2 AND session_id = ?3 AND title IS NOT ?1",
                          title, session.source, session.session_id)) > 0;
}

Result<bool> session_has_events(sql::Connection& store, SessionKey session) {
  return store.has_row("SELECT 1 FROM session_events WHERE source = ? AND session_id = ?", session.source,
                       session.session_id);
}

Result<bool> has_session_markers(sql::Connection& store, SessionKey session) {
  return store.has_row("SELECT 1 FROM session_markers WHERE source = ? AND session_id = ?", session.source,
                       session.session_id);
}

Result<int64_t> count_session_rows(sql::Connection& store, std::string_view table, SessionKey session) {
  // A table name cannot be bound as a parameter, so it is formatted into the text.
  return store.one<int64_t>(fmt::format("SELECT COUNT(*) FROM {} WHERE source = ? AND session_id = ?", table),
                            session.source, session.session_id);
}

}  // namespace zarvick
