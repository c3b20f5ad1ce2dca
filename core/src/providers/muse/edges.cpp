/*
 * Stores the edges between sessions and their subagents, walks them, and clears sessions that are
 * no longer reached. The statements on edges go through `on_edges`, which keeps them away from
 * those of other sources or evidence kinds. Unlinking and clearing take several statements and
 * open no transaction here, so the caller's transaction has to hold them together.
 */
#include "providers/muse/edges.h"

#include "ingest/evidence_reconcile.h"
#include "ingest/presence.h"
#include "providers/muse/descriptor.h"

namespace zarvick::muse {
namespace {

/// A statement on the subagent edges that also meet `condition`.
std::string on_edges(std::string_view statement, std::string_view condition) {
  // The condition is appended after AND without parentheses, so one that contains OR would need
  // its own. Values belong in `?` parameters, not in this text.
  return fmt::format("{} WHERE source = 'muse' AND evidence_kind = '{}' AND {}", statement, SUBAGENT_EVIDENCE,
                     condition);
}

Result<void> clear_muse_session(sql::Connection& store, std::string_view session_id) {
  const SessionKey session{SOURCE, session_id};
  TRY(store.execute(on_edges("DELETE FROM session_relationships", "parent_session_id = ?"), session_id));
  TRY(drop_local_session_rows(store, session));
  TRY(store.execute("DELETE FROM session_presences WHERE source = 'muse' AND session_id = ? AND location = 'local'",
                    session_id));
  // Prompts are retired only if no remote presence is left; otherwise they stay for the copy held
  // elsewhere.
  return TRY(has_remote_presence(store, session)) ? Result<void>() : retire_session_prompts(store, session);
}

}  // namespace

Result<std::vector<StoredEdge>> subagent_edges(sql::Connection& store, std::string_view parent_id) {
  return store.all<StoredEdge>(on_edges("SELECT child_session_id, evidence_locator FROM session_relationships",
                                        "parent_session_id = ? AND child_session_id IS NOT NULL"),
                               parent_id);
}

Result<std::vector<std::string>> session_and_subagents(sql::Connection& store, std::string_view session_id,
                                                       const SessionIds& excluded) {
  std::vector<std::string> found;
  SessionIds visited;
  const auto visit = [&](std::string_view id) {
    if (!excluded.contains(id) && visited.emplace(id).second) found.emplace_back(id);
  };
  visit(session_id);
  // Goes by index because `visit` appends to `found` and may move its elements. Edges A to B and B
  // to A give A, B and then stop, as `visited` already holds A. An excluded starting session gives
  // an empty list.
  for (size_t next = 0; next < found.size(); ++next) {
    for (const StoredEdge& edge : TRY(subagent_edges(store, found[next]))) visit(edge.child_session_id);
  }
  return found;
}

// The upsert makes sure that the row exists, which the update relies on: by itself it would change
// nothing for a new edge.
Result<void> write_subagent_edge(sql::Connection& store, const RelationshipEdgeRow& edge) {
  TRY(upsert_relationship_edge(store, edge));
  return store.execute(
      on_edges("UPDATE session_relationships SET child_agent_type = ?, child_agent_name = ?, child_model = ?, "
               "evidence_ref = ?, evidence_locator = ?, spawn_depth = ?, spawned_at_ms = ?",
               "parent_session_id = ? AND child_session_id = ?"),
      edge.child_agent_type, edge.child_agent_name, edge.child_model, edge.evidence_ref, edge.evidence_locator,
      edge.spawn_depth, edge.spawned_at_ms, edge.parent.session_id, edge.child_session_id);
}

Result<std::vector<std::string>> unlink_subagent(sql::Connection& store, std::string_view parent_id,
                                                 std::string_view child_id, const SessionIds& live) {
  TRY(store.execute(on_edges("DELETE FROM session_relationships", "parent_session_id = ? AND child_session_id = ?"),
                    parent_id, child_id));
  // The list is complete before the first session is cleared, since clearing deletes the very
  // edges that the walk follows. If the child itself is live, the list is empty and only the edge
  // goes.
  const auto gone = TRY(session_and_subagents(store, child_id, live));
  // Runs backwards: [child, a, b] is cleared as b, a, child, so a session goes after those found
  // through it.
  for (auto id = gone.rbegin(); id != gone.rend(); ++id) TRY(clear_muse_session(store, *id));
  return gone;
}

Result<bool> is_linked_subagent(sql::Connection& store, std::string_view session_id) {
  return store.has_row(on_edges("SELECT 1 FROM session_relationships", "child_session_id = ?"), session_id);
}

// A subagent with edges from two parents appears twice.
Result<std::vector<std::string>> all_linked_subagents(sql::Connection& store) {
  return store.all<std::string>(
      on_edges("SELECT child_session_id FROM session_relationships", "child_session_id IS NOT NULL"));
}

}  // namespace zarvick::muse
