#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "relationship_graph/diagnostic.h"
#include "relationship_graph/edge.h"
#include "relationship_graph/edges.h"
#include "source/table.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

inline constexpr int64_t MAX_TREE_DEPTH = 64;
inline constexpr int64_t MAX_TREE_NODES = 10000;

/// The bounds are clamped between 1 and their maxima.
struct TreeOptions {
  int64_t max_depth = 32;
  int64_t max_nodes = 1000;
  RelationshipKinds kinds;
};

struct SessionTreeNode {
  std::string source;
  std::string session_id;
  uint32_t depth = 0;
  /// Where the walk came from; both absent for the root.
  std::optional<std::string> parent_session_id;
  std::optional<RelationshipEdge> relationship;
  /// Its linked edges, followed or not.
  uint32_t child_count = 0;
  bool has_events = false;
  /// A bound or a cycle left some of its children out.
  bool truncated = false;

  RECORD_FIELDS(source, session_id, depth, parent_session_id, relationship, child_count, has_events, truncated)
};

struct SessionTree {
  uint32_t contract_version = RELATIONSHIP_CONTRACT_VERSION;
  std::string source;
  std::string root_session_id;
  /// In depth-first pre-order, each session once.
  std::vector<SessionTreeNode> nodes;
  /// The edges that name no child to follow.
  std::vector<RelationshipEdge> unlinked;
  RelationshipCapabilities capabilities;
  std::vector<RelationshipDiagnostic> diagnostics;
  /// A bound cut the tree.
  bool truncated = false;
  uint32_t max_depth_reached = 0;

  RECORD_FIELDS(contract_version, source, root_session_id, nodes, unlinked, capabilities, diagnostics, truncated,
                max_depth_reached)
};

/// The tree of a session that the store knows nothing of: the root alone.
SessionTree lone_session_tree(SourceTable sources, SessionKey root);

/// The session and its descendants. Bounds and cycles give diagnostics, never errors.
Result<SessionTree> session_tree(sql::Connection& store, SourceTable sources, SessionKey root,
                                 const TreeOptions& options);

}  // namespace zarvick
