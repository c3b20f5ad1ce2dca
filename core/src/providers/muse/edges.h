#pragma once

#include <set>
#include <string>
#include <vector>

#include "ingest/relationship_edge.h"
#include "sql/connection.h"

// The edges from a session to the sessions of its subagents' logs. Edges may form cycles.

namespace zarvick::muse {

inline constexpr std::string_view SUBAGENT_EVIDENCE = "muse_subagent_log";

using SessionIds = std::set<std::string, std::less<>>;

struct StoredEdge {
  std::string child_session_id;
  std::optional<std::string> evidence_locator;

  RECORD_FIELDS(child_session_id, evidence_locator)
};

Result<std::vector<StoredEdge>> subagent_edges(sql::Connection& store, std::string_view parent_id);

/// The session, then its subagents at every depth, each once and after its parent. `excluded` ones end the descent.
Result<std::vector<std::string>> session_and_subagents(sql::Connection& store, std::string_view session_id,
                                                       const SessionIds& excluded = {});

/// Every column takes the edge's value, so that what the parent's log no longer says is cleared.
Result<void> write_subagent_edge(sql::Connection& store, const RelationshipEdgeRow& edge);

/// Removes the edge, and all that was read from the logs of the child and its subagents, except for the `live` ones.
/// Answers the sessions that were cleared.
Result<std::vector<std::string>> unlink_subagent(sql::Connection& store, std::string_view parent_id,
                                                 std::string_view child_id, const SessionIds& live);

Result<bool> is_linked_subagent(sql::Connection& store, std::string_view session_id);
Result<std::vector<std::string>> all_linked_subagents(sql::Connection& store);

}  // namespace zarvick::muse
