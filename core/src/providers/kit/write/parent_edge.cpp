#include "providers/kit/write/parent_edge.h"

#include <string>

#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"

namespace zarvick::kit {

void add_parent_edge(SessionRows& rows, const ParentReference& reference) {
  rows.delegated_by = std::string(reference.parent_id);
  rows.add_step([session = rows.session().owned(), path = std::string(rows.path()),
                 parent = std::string(reference.parent_id), kind = std::string(reference.evidence_kind),
                 ref = std::string(reference.evidence_ref),
                 spawned = reference.spawned_at_ms](sql::Connection& store) -> Result<uint64_t> {
    const SessionKey child = session;
    const bool child_has_events = TRY(session_has_events(store, child));
    TRY(upsert_relationship_edge(store, {.parent = {session.source, parent},
                                         .relationship = Relationship::Delegated,
                                         .evidence_kind = kind,
                                         .child_session_id = session.session_id,
                                         .evidence_locator = path,
                                         .evidence_ref = ref,
                                         .spawned_at_ms = spawned,
                                         .child_has_events = child_has_events}));
    return 0;
  });
}

Result<void> drop_other_parent_edges(sql::Connection& store, const SessionRows& rows) {
  const auto session = rows.session();
  return store.execute(
      "DELETE FROM session_relationships WHERE source = ?1 AND child_session_id = ?2 AND relationship = 'delegated' "
      "AND relationship_uid = 'child:' || ?2 AND evidence_locator = ?3 AND parent_session_id IS NOT ?4",
      session.source, session.session_id, rows.path(), rows.delegated_by);
}

}  // namespace zarvick::kit
