/*
 * Builds and runs the queries for the edges of one session, as parent, as child or both. The
 * select helpers end in an open WHERE clause, to which callers add further conditions before the
 * ORDER BY. Values are bound as arguments in the order of their placeholders, so text and
 * arguments have to be added together.
 */
#include "relationship_graph/edges.h"

#include <span>

#include "sql/probe.h"
#include "sql/query.h"

namespace zarvick {
namespace {

using Edges = std::vector<RelationshipEdge>;

// IS NULL is 0 for a known time and 1 for none, which puts the edges without a time last. The uid
// breaks ties, so that a page cursor marks one exact place.
constexpr std::string_view BY_SPAWN_TIME = " ORDER BY spawned_at_ms IS NULL, spawned_at_ms, relationship_uid";
constexpr std::string_view BY_PARENT = " ORDER BY parent_session_id, relationship_uid";

sql::Query relationship_kind_filter(const RelationshipKinds& kinds) {
  using KindList = std::span<const Relationship>;
  // Two kinds give "IN (?, ?)". An empty list gives "IN ()", which SQLite accepts and which
  // matches no row.
  sql::Query filter(kinds ? " AND relationship IN (" : " AND relationship NOT IN (");
  for (const Relationship kind : kinds ? KindList(*kinds) : KindList(CONTINUITY_KINDS)) {
    filter.add(filter.arguments.empty() ? "?" : ", ?", kind);
  }
  return filter.add(")");
}

sql::Query select_as_parent(SessionKey session, const RelationshipKinds& kinds) {
  return sql::Query(fmt::format("SELECT {} FROM session_relationships", RELATIONSHIP_COLUMNS))
      .add(" WHERE source = ? AND parent_session_id = ?", session.source, session.session_id)
      .add(relationship_kind_filter(kinds));
}

/// Left to itself, SQLite would walk the source's whole primary key for its order.
sql::Query select_as_child(SessionKey session, const RelationshipKinds& kinds) {
  return sql::Query(fmt::format("SELECT {} FROM session_relationships", RELATIONSHIP_COLUMNS))
      .add(" INDEXED BY idx_session_relationships_child")
      .add(" WHERE source = ? AND child_session_id = ?", session.source, session.session_id)
      .add(relationship_kind_filter(kinds));
}

Result<Edges> read_edges(sql::Connection& store, const sql::Query& query) {
  return store.all<RelationshipEdge>(query.text, query.arguments);
}

}  // namespace

Result<Edges> relationships_as_parent(sql::Connection& store, SessionKey session, const RelationshipKinds& kinds) {
  return read_edges(store, select_as_parent(session, kinds).add(BY_SPAWN_TIME));
}

Result<Page<RelationshipEdge>> session_children_page(sql::Connection& store, SessionKey parent, int64_t limit,
                                                     const std::optional<RelationshipCursor>& after,
                                                     const RelationshipKinds& kinds) {
  sql::Query query = select_as_parent(parent, kinds);
  if (after && after->spawned_at_ms) {
    // A comparison with NULL is never true, so the edges without a time are let in explicitly.
    // After (500, "b") come (500, "c"), then (700, "a"), then those without a time.
    query.add(" AND (spawned_at_ms IS NULL OR (spawned_at_ms, relationship_uid) > (?, ?))", after->spawned_at_ms,
              after->relationship_uid);
  } else if (after) {
    // The cursor already stands among the edges without a time, so only their uids still order
    // them.
    query.add(" AND spawned_at_ms IS NULL AND relationship_uid > ?", after->relationship_uid);
  }
  return read_page<RelationshipEdge>(store, query.add(BY_SPAWN_TIME), limit);
}

Result<Edges> relationships_as_child(sql::Connection& store, SessionKey session, const RelationshipKinds& kinds) {
  return read_edges(store, select_as_child(session, kinds).add(BY_PARENT));
}

Result<Edges> relationships_both_ways(sql::Connection& store, SessionKey session) {
  const std::vector kinds(std::begin(CONTINUITY_KINDS), std::end(CONTINUITY_KINDS));
  // An edge from the session to itself matches both halves; leaving it out here lets UNION ALL
  // return it once.
  const auto from_others = select_as_child(session, kinds).add(" AND parent_session_id <> ?", session.session_id);
  // The order comes after the second SELECT and so applies to the whole union.
  return read_edges(store, select_as_parent(session, kinds).add(" UNION ALL ").add(from_others).add(BY_PARENT));
}

Result<std::vector<PendingContinuity>> pending_continuity_reasons(sql::Connection& store, SessionKey session) {
  if (!TRY(sql::table_exists(store, "session_continuity_evidence"))) return {};
  return store.all<PendingContinuity>(
      "SELECT locator, pending_reason FROM session_continuity_evidence INDEXED BY idx_session_continuity_pending "
      "WHERE source = ? AND session_id = ? AND pending_reason IS NOT NULL ORDER BY locator",
      session.source, session.session_id);
}

}  // namespace zarvick
