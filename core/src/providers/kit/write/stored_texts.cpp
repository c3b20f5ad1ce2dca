/*
 * Reads and updates the texts that the store keeps for one session, found by source and session
 * id.
 */
#include "providers/kit/write/stored_texts.h"

namespace zarvick::kit {

Result<std::optional<std::string>> stored_last_assistant_text(sql::Connection& store, SessionKey session) {
  // Rows with equal `ts_ms` are settled by the higher id.
  return store.find<std::string>(
      "SELECT text FROM session_events "
      "WHERE source = ?1 AND session_id = ?2 AND role = 'assistant' AND kind = 'text' AND text IS NOT NULL "
      "ORDER BY ts_ms DESC, id DESC LIMIT 1",
      session.source, session.session_id);
}

Result<void> set_first_prompt(sql::Connection& store, SessionKey session, TextView prompt) {
  // `IS NOT` compares nulls as well, so an absent prompt can clear a stored one, and an equal
  // prompt changes no row.
  return store.execute(
      "UPDATE sessions SET first_prompt = ?3 WHERE source = ?1 AND session_id = ?2 AND first_prompt IS NOT ?3",
      session.source, session.session_id, prompt);
}

}  // namespace zarvick::kit
