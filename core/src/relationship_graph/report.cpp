#include "relationship_graph/report.h"

#include <utility>

#include "relationship_graph/reads.h"
#include "sql/probe.h"

namespace zarvick {
namespace {

using LocatorAndReason = std::pair<std::string, std::string>;

Result<std::vector<LocatorAndReason>> pending_continuity_reasons(sql::Connection& store, SessionKey session) {
  if (!TRY(sql::table_exists(store, "session_continuity_evidence"))) return {};
  return store.all<LocatorAndReason>(
      "SELECT locator, pending_reason FROM session_continuity_evidence INDEXED BY idx_session_continuity_pending "
      "WHERE source = ? AND session_id = ? AND pending_reason IS NOT NULL ORDER BY locator",
      session.source, session.session_id);
}

}  // namespace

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
  for (const RelationshipEdge& edge : report.as_parent) {
    if (!edge.is_linked()) report.diagnostics.push_back(unlinked_child_diagnostic(edge));
  }
  for (const auto& [locator, reason] : TRY(pending_continuity_reasons(store, session))) {
    report.diagnostics.push_back(
        {RelationshipProblem::ContinuityUnresolved,
         fmt::format("{} continuity evidence at {} is unresolved: {}", session.source, locator, reason)});
  }
  return report;
}

}  // namespace zarvick
