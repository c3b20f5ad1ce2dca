/*
 * Takes a session's local rows out of the store while keeping what remote rows still say of it.
 * The sweep gets the sessions held as local from local_session_ids and calls retire_session for
 * those that its source no longer lists. That call clears the local rows, then looks for remote
 * ones, and rebuilds the catalog row from them or deletes it.
 */
#include "providers/devin/retire.h"

#include "providers/devin/descriptor.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/session_rewrite.h"
#include "sql/transaction.h"

namespace zarvick::devin {
namespace {

/// The query for the remote observations and presences of session (?1, ?2) that meet a condition.
std::string remote_evidence_where(std::string_view condition) {
  // Both halves get the same condition, so it may name only columns that the two tables share.
  // "TRUE" asks for a remote row of any kind.
  return fmt::format("SELECT 1 FROM session_observations WHERE {0} UNION ALL SELECT 1 FROM session_presences WHERE {0}",
                     fmt::format("source = ?1 AND session_id = ?2 AND location = 'remote' AND {}", condition));
}

/// The column of the latest remote observation that has a value for it, else that of the remote presence.
std::string latest_remote(std::string_view column) {
  // Availability sorts before time: an available observation updated at 100 beats an unavailable
  // one updated at 200.
  return fmt::format(
      "COALESCE((SELECT {0} FROM session_observations WHERE {1} AND {0} IS NOT NULL "
      "ORDER BY access_state = 'available' DESC, updated_ms DESC LIMIT 1), "
      "(SELECT {0} FROM session_presences WHERE {1}))",
      column, "source = ?1 AND session_id = ?2 AND location = 'remote'");
}

std::string restore_from_remote_evidence() {
  return fmt::format(
      "UPDATE sessions SET first_prompt = ({}), last_assistant_text = ({}), raw_path = {}, source_stamp = {}, "
      "discovery_state = iif(EXISTS({}), 'full', 'shallow') WHERE source = ?1 AND session_id = ?2",
      kit::remote_observation_sql("first_prompt"), kit::remote_observation_sql("last_assistant_text"),
      latest_remote("raw_locator"), latest_remote("source_stamp"), remote_evidence_where("discovery_state = 'full'"));
}

}  // namespace

Result<std::vector<std::string>> local_session_ids(sql::Connection& store) {
  return store.all<std::string>(
      "SELECT session_id FROM session_presences WHERE source = ?1 AND location = 'local' "
      "UNION ALL SELECT session_id FROM session_observations WHERE source = ?1 AND location = 'local'",
      SOURCE);
}

Result<void> retire_session(sql::Connection& store, std::string_view session_id) {
  auto transaction = TRY(sql::Transaction::immediate(store));
  // Nothing is written through this rewrite, so all the session's rows count as unwritten. Prompts
  // are passed on before the drop, which would otherwise take them along.
  kit::SessionRewrite no_rows(store, {SOURCE, session_id});
  TRY(no_rows.pass_on_unwritten_prompts());
  TRY(no_rows.drop_unwritten());
  for (const std::string_view table : {"session_presences", "session_observations", "session_hydration_checkpoints"}) {
    TRY(store.execute(fmt::format("DELETE FROM {} WHERE source = ? AND session_id = ? AND location = 'local'", table),
                      SOURCE, session_id));
  }
  const bool is_remote_too = TRY(store.has_row(remote_evidence_where("TRUE"), SOURCE, session_id));
  TRY(store.execute(
      is_remote_too ? restore_from_remote_evidence() : "DELETE FROM sessions WHERE source = ?1 AND session_id = ?2",
      SOURCE, session_id));
  // Reached only when each step before it has succeeded.
  return transaction.commit();
}

}  // namespace zarvick::devin
