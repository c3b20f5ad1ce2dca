/*
 * Settles whether a session's row keeps the file it names or goes to the candidate, asking the
 * store first, then the source's hook, and the file system last.
 */
#include "ingest/catalog_owner.h"

#include "sql/file_header.h"
#include "transcript/file.h"

namespace zarvick {

Result<std::optional<std::string>> stored_session_raw_path(sql::Connection& store, SessionKey session) {
  return store.find<std::string>("SELECT raw_path FROM sessions WHERE source = ? AND session_id = ? AND raw_path <> ''",
                                 session.source, session.session_id);
}

Result<bool> resolve_catalog_owner(sql::Connection& store, SessionKey session, TextView candidate,
                                   const CatalogHooks* hooks) {
  if (!non_empty(candidate)) return false;
  const auto stored = TRY(stored_session_raw_path(store, session));
  if (!stored || *stored == *candidate) return false;
  const auto yields = hooks ? hooks->stored_file_yields : nullptr;
  // A hook's yes hands the row to the candidate even while the stored file still exists, which is
  // why it comes before that check.
  if (yields && TRY(yields({session, *stored, *candidate}))) return false;
  return is_regular_transcript(*stored);
}

Result<bool> stored_file_is_database(const OwnerContest& contest) {
  return sql::has_database_header(contest.stored_path);
}

}  // namespace zarvick
