#pragma once

#include "ingest/relationship_edge.h"

namespace zarvick::codex {

/// Writes a subagent's edge from what one file tells of it. Several do (the child's rollout, the parent's and the
/// child's threads in the databases), and each account is whole: the best one stands, so that the edge is the same in
/// whatever order the files are read. A poorer account only notes that the child has events.
Result<void> write_codex_delegation(sql::Connection& store, RelationshipEdgeRow edge);

}  // namespace zarvick::codex
