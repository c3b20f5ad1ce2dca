/*
 * Deletes a session's delegated relationship rows that rest on one evidence path.
 */
#include "providers/kit/write/parent_edge.h"

namespace zarvick::kit {

Result<void> drop_parent_edges_of_own_file(sql::Connection& store, SessionKey session, std::string_view path) {
  // For child a1 only the uid child:a1 matches, so other edges stay.
  return store.execute(
      "DELETE FROM session_relationships WHERE source = ?1 AND child_session_id = ?2 AND relationship = 'delegated' "
      "AND relationship_uid = 'child:' || ?2 AND evidence_locator = ?3",
      session.source, session.session_id, path);
}

}  // namespace zarvick::kit
