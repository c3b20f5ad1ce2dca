/*
 * Defines the problems that relationship reports and session trees attach to their results, each
 * with a code, a message and, where one edge is concerned, its uid. They travel as data beside the
 * result instead of failing it.
 */
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/record.h"
#include "relationship_graph/edge.h"

namespace zarvick {

enum class RelationshipProblem { UnlinkedChild, ContinuityUnresolved, Cycle, TreeDepthLimit, TreeTruncated };
// Names pair with the enumerators by position, so both lists must change together.
ENUM_NAMES(RelationshipProblem, "RELATIONSHIP_UNLINKED_CHILD", "RELATIONSHIP_CONTINUITY_UNRESOLVED",
           "RELATIONSHIP_CYCLE", "RELATIONSHIP_TREE_DEPTH_LIMIT", "RELATIONSHIP_TREE_TRUNCATED")

struct RelationshipDiagnostic {
  RelationshipProblem code;
  std::string message;
  /// Of the edge concerned.
  std::optional<std::string> relationship_uid;

  RECORD_FIELDS(code, message, relationship_uid)
};

inline RelationshipDiagnostic unlinked_child_diagnostic(const RelationshipEdge& edge) {
  return {RelationshipProblem::UnlinkedChild,
          fmt::format("{} evidence at {} has no stable child identity; events are not independently addressable",
                      edge.source, edge.evidence_locator.value_or("unknown")),
          edge.relationship_uid};
}

}  // namespace zarvick
