/*
 * Decides whether a new account of a subagent's edge replaces the stored one, by ranking their
 * kinds of evidence. A richer stored account stays and at most gains the mark that the child has
 * events; otherwise the new account is written over it whole.
 */
#include "providers/codex/delegation.h"

#include <algorithm>

namespace zarvick::codex {
namespace {

/// Poorest first: the rollout's head, then the parent's items, then an edge of the databases, then the child's own
/// thread, which names its parent.
constexpr std::string_view EVIDENCE_BY_RANK[] = {"codex_session_meta", "codex_sqlite_item", "codex_thread_spawn_edge",
                                                 "codex_sqlite_thread_source"};

// A kind that is not in the list gets 4, one past the last rank.
size_t rank_of(std::string_view evidence_kind) {
  return static_cast<size_t>(std::ranges::find(EVIDENCE_BY_RANK, evidence_kind) - std::begin(EVIDENCE_BY_RANK));
}

Result<std::optional<std::string>> stored_evidence(sql::Connection& store, const RelationshipEdgeRow& edge,
                                                   std::string_view uid) {
  return store.find<std::string>(
      "SELECT evidence_kind FROM session_relationships "
      "WHERE source = ? AND parent_session_id = ? AND relationship_uid = ?",
      edge.parent.source, edge.parent.session_id, uid);
}

}  // namespace

Result<void> write_codex_delegation(sql::Connection& store, RelationshipEdgeRow edge) {
  const std::string uid = relationship_uid_for(edge);
  const auto stored = TRY(stored_evidence(store, edge, uid));
  // The size check makes an unknown stored kind give way in spite of its 4. A stored rank 2 stays
  // against a new 0, while equal ranks are written again, which refreshes the edge.
  if (stored && rank_of(*stored) < std::size(EVIDENCE_BY_RANK) && rank_of(*stored) > rank_of(edge.evidence_kind)) {
    if (!edge.child_has_events) return {};
    return store.execute(
        "UPDATE session_relationships SET child_has_events = 1 "
        "WHERE source = ? AND parent_session_id = ? AND relationship_uid = ? AND child_has_events = 0",
        edge.parent.source, edge.parent.session_id, uid);
  }
  edge.replace_all = true;
  return upsert_relationship_edge(store, edge);
}

}  // namespace zarvick::codex
