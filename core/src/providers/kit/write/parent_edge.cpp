#include "providers/kit/write/parent_edge.h"

#include <string>

#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"

namespace zarvick::kit {

void add_parent_edge(SessionRows& rows, const ParentReference& reference) {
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

}  // namespace zarvick::kit
