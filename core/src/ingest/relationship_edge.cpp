#include "ingest/relationship_edge.h"

#include "base/time.h"
#include "ingest/evidence_reconcile.h"
#include "ingest/merge_rules.h"

namespace zarvick {
namespace {

// ?18 makes the stored edge exactly the new one; ?19 does so for the model alone.
std::string edge_upsert_sql() {
  MergeRules rules("session_relationships");
  rules.replace({"child_session_id", "relationship", "identity_status", "evidence_kind", "child_has_events"})
      .replace({"origin_session_id"})
      .fill({"child_agent_type", "child_agent_name", "spawn_depth", "spawned_at_ms"}, "?18")
      .fill({"evidence_locator", "evidence_ref"}, "?18")
      .fill({"child_model"}, "?18 OR ?19");
  return fmt::format(
      "INSERT INTO session_relationships (source, parent_session_id, relationship_uid, child_session_id, "
      "relationship, identity_status, child_agent_type, child_agent_name, child_model, spawn_depth, evidence_kind, "
      "evidence_locator, evidence_ref, child_has_events, spawned_at_ms, origin_session_id, created_ms, updated_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?17) "
      "ON CONFLICT(source, parent_session_id, relationship_uid) "
      "DO UPDATE SET {}, updated_ms = excluded.updated_ms WHERE {}",
      rules.assignments(), rules.differs());
}

/// The unary plus keeps the lookup on the parent's key.
Result<void> delete_placeholders(sql::Connection& store, const RelationshipEdgeRow& edge, std::string_view uid) {
  return store.execute(
      "DELETE FROM session_relationships WHERE source = ?1 AND parent_session_id = ?2 AND +evidence_locator = ?3 "
      "AND identity_status = 'unlinked' AND relationship = ?4 AND relationship_uid != ?5",
      edge.parent.source, edge.parent.session_id, edge.evidence_locator, edge.relationship, uid);
}

}  // namespace

std::string relationship_uid_for(const RelationshipEdgeRow& edge) {
  if (edge.relationship_uid) return std::string(*edge.relationship_uid);
  if (edge.child_session_id) return fmt::format("child:{}", *edge.child_session_id);
  return fmt::format("evidence:{}:{}", edge.evidence_kind, edge.evidence_locator.value_or(""));
}

Result<void> upsert_relationship_edge(sql::Connection& store, const RelationshipEdgeRow& edge) {
  static const std::string SQL = edge_upsert_sql();
  const std::string uid = relationship_uid_for(edge);
  if (edge.child_session_id && edge.evidence_locator) TRY(delete_placeholders(store, edge, uid));
  note_written_evidence(ReconcileEvidenceKind::Relationship, edge.parent, uid);
  const std::string_view identity_status = edge.child_session_id ? "observed" : "unlinked";
  return store.execute(SQL, edge.parent.source, edge.parent.session_id, uid, edge.child_session_id, edge.relationship,
                       identity_status, edge.child_agent_type, edge.child_agent_name, edge.child_model,
                       edge.spawn_depth, edge.evidence_kind, edge.evidence_locator, edge.evidence_ref,
                       edge.child_has_events, edge.spawned_at_ms, edge.origin_session_id, current_time_ms(),
                       evidence_tracking() || edge.replace_all, edge.replace_child_model);
}

}  // namespace zarvick
