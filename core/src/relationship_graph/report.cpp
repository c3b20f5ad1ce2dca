/*
 * Gathers a session's edges, continuity links and capabilities into one report, with diagnostics
 * for what could not be linked. A failed query fails the whole report.
 */
#include "relationship_graph/report.h"

#include "relationship_graph/edges.h"

namespace zarvick {

SessionRelationships empty_relationships_report(SourceTable sources, SessionKey session) {
  return {.source = std::string(session.source),
          .session_id = std::string(session.session_id),
          .capabilities = source_relationship_capabilities(sources, session.source)};
}

Result<SessionRelationships> session_relationships_report(sql::Connection& store, SourceTable sources,
                                                          SessionKey session) {
  SessionRelationships report = empty_relationships_report(sources, session);
  report.as_parent = TRY(relationships_as_parent(store, session));
  report.as_child = TRY(relationships_as_child(store, session));
  report.continuity = TRY(relationships_both_ways(store, session));
  // Only this list needs the check for a missing child: the edges in `as_child` were found by
  // their child id.
  for (const RelationshipEdge& edge : report.as_parent) {
    if (!edge.is_linked()) report.diagnostics.push_back(unlinked_child_diagnostic(edge));
  }
  for (const PendingContinuity& pending : TRY(pending_continuity_reasons(store, session))) {
    // Carries no relationship uid, as the evidence has not become an edge.
    report.diagnostics.push_back({RelationshipProblem::ContinuityUnresolved, pending.describe(session.source)});
  }
  return report;
}

}  // namespace zarvick
