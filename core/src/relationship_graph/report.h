#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "relationship_graph/diagnostic.h"
#include "relationship_graph/edge.h"
#include "source/table.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

struct SessionRelationships {
  uint32_t contract_version = RELATIONSHIP_CONTRACT_VERSION;
  std::string source;
  std::string session_id;
  /// These two leave the continuity edges to `continuity`.
  std::vector<RelationshipEdge> as_parent;
  std::vector<RelationshipEdge> as_child;
  std::vector<RelationshipEdge> continuity;
  RelationshipCapabilities capabilities;
  /// The unlinked children, then the continuity evidence that is still pending.
  std::vector<RelationshipDiagnostic> diagnostics;

  RECORD_FIELDS(contract_version, source, session_id, as_parent, as_child, continuity, capabilities, diagnostics)
};

/// The report of a session that the store knows nothing of.
SessionRelationships empty_relationships_report(SourceTable sources, SessionKey session);

Result<SessionRelationships> session_relationships_report(sql::Connection& store, SourceTable sources,
                                                          SessionKey session);

}  // namespace zarvick
