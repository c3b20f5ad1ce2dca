/*
 * Builds the tree of a session's descendants by a depth-first walk from the root, reading the
 * edges of one node at a time. `expand` reads a node's edges and `follow` adds each new child and
 * expands it at once, so a node limit is used up by the earlier branches first. Limits and cycles
 * do not fail the walk: they mark nodes as truncated and add diagnostics. A failed query does, and
 * no tree is returned.
 */
#include "relationship_graph/tree.h"

#include <algorithm>
#include <unordered_set>

namespace zarvick {
namespace {

/// Nodes are named by their index in the tree, whose list grows as the walk goes. It recurses no deeper than
/// `MAX_TREE_DEPTH`.
class TreeWalk {
 public:
  // Limits below 1 are raised to 1. The root counts as a node but has depth 0, so max_depth 1
  // still adds its children.
  TreeWalk(sql::Connection& store, SessionTree& tree, const TreeOptions& options)
      : store_(store),
        tree_(tree),
        kinds_(options.kinds),
        max_depth_(std::clamp<int64_t>(options.max_depth, 1, MAX_TREE_DEPTH)),
        max_nodes_(std::clamp<int64_t>(options.max_nodes, 1, MAX_TREE_NODES)) {}

  /// Adds the descendants of a node that has just been added.
  Result<void> expand(size_t node) {
    // Each added node is expanded at once, so `seen_` holds every session in the tree.
    seen_.insert(tree_.nodes[node].session_id);
    const auto edges = TRY(read_linked_edges(node));
    // Counts the linked edges, including those that the walk may then not follow.
    tree_.nodes[node].child_count = static_cast<uint32_t>(edges.size());
    // Checked after the edges are read, so that a node at the limit is marked as truncated only if
    // it has children to leave out.
    if (tree_.nodes[node].depth >= max_depth_) {
      if (!edges.empty()) note_depth_limit(tree_.nodes[node]);
      return {};
    }
    branch_.push_back(node);
    for (const RelationshipEdge& edge : edges) TRY(follow(node, edge));
    branch_.pop_back();
    return {};
  }

 private:
  Result<std::vector<RelationshipEdge>> read_linked_edges(size_t node) {
    auto edges = TRY(relationships_as_parent(store_, {tree_.source, tree_.nodes[node].session_id}, kinds_));
    std::vector<RelationshipEdge> linked;
    for (RelationshipEdge& edge : edges) {
      if (!edge.is_linked()) tree_.diagnostics.push_back(unlinked_child_diagnostic(edge));
      (edge.is_linked() ? linked : tree_.unlinked).push_back(std::move(edge));
    }
    return linked;
  }

  Result<void> follow(size_t parent, const RelationshipEdge& edge) {
    // With edges A to B, A to C, B to D and C to D, D is added under B and passed over in silence
    // under C. An edge from D back to A is a cycle, since A is on the branch. Once the tree is
    // full, even seen children go to the node limit below.
    if (!is_full_ && seen_.contains(*edge.child_session_id)) {
      if (is_on_branch(*edge.child_session_id)) note_cycle(tree_.nodes[parent], edge);
    } else if (std::ssize(tree_.nodes) >= max_nodes_) {
      note_node_limit(tree_.nodes[parent]);
    } else {
      return expand(add_child(parent, edge));
    }
    return {};
  }

  size_t add_child(size_t parent, const RelationshipEdge& edge) {
    const uint32_t depth = tree_.nodes[parent].depth + 1;
    tree_.max_depth_reached = std::max(tree_.max_depth_reached, depth);
    // May move the nodes in memory, which is why the walk passes indexes and takes references only
    // for short use.
    tree_.nodes.push_back({.source = tree_.source,
                           .session_id = *edge.child_session_id,
                           .depth = depth,
                           .parent_session_id = edge.parent_session_id,
                           .relationship = edge,
                           .has_events = edge.child_has_events});
    return tree_.nodes.size() - 1;
  }

  bool is_on_branch(std::string_view session_id) const {
    return std::ranges::any_of(branch_, [&](size_t node) { return tree_.nodes[node].session_id == session_id; });
  }

  void note_cycle(SessionTreeNode& parent, const RelationshipEdge& edge) {
    // Marks the parent alone: the tree as a whole is not cut short, as the repeated session is
    // already in it.
    parent.truncated = true;
    tree_.diagnostics.push_back(
        {RelationshipProblem::Cycle,
         fmt::format("{} already appears in this branch; not expanded again", *edge.child_session_id),
         edge.relationship_uid});
  }

  void note_depth_limit(SessionTreeNode& node) {
    node.truncated = tree_.truncated = true;
    tree_.diagnostics.push_back(
        {RelationshipProblem::TreeDepthLimit,
         fmt::format("{} has children beyond max_depth={}; not expanded", node.session_id, max_depth_),
         node.relationship.transform([](const RelationshipEdge& edge) { return edge.relationship_uid; })});
  }

  /// From the first time on, every edge that the walk has yet to follow ends here.
  void note_node_limit(SessionTreeNode& parent) {
    parent.truncated = tree_.truncated = true;
    // Each parent that loses children is marked, but the diagnostic is added once.
    if (std::exchange(is_full_, true)) return;
    tree_.diagnostics.push_back(
        {RelationshipProblem::TreeTruncated, fmt::format("tree exceeded max_nodes={}", max_nodes_)});
  }

  sql::Connection& store_;
  SessionTree& tree_;
  const RelationshipKinds& kinds_;
  int64_t max_depth_;
  int64_t max_nodes_;
  std::unordered_set<std::string> seen_;
  std::vector<size_t> branch_;  // From the root to the node being expanded.
  bool is_full_ = false;
};

}  // namespace

SessionTree lone_session_tree(SourceTable sources, SessionKey root) {
  const auto [source, session_id] = root.owned();
  return {.source = source,
          .root_session_id = session_id,
          .nodes = {{.source = source, .session_id = session_id}},
          .capabilities = source_relationship_capabilities(sources, source)};
}

Result<SessionTree> session_tree(sql::Connection& store, SourceTable sources, SessionKey root,
                                 const TreeOptions& options) {
  SessionTree tree = lone_session_tree(sources, root);
  // A child learns this from its edge; the root has none, so the store is asked.
  tree.nodes[0].has_events = TRY(
      store.has_row("SELECT 1 FROM session_events WHERE source = ? AND session_id = ?", root.source, root.session_id));
  TRY(TreeWalk(store, tree, options).expand(0));
  return tree;
}

}  // namespace zarvick
