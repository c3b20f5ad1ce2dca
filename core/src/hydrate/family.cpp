/*
 * Answers questions about a session and the sessions below it from the stored relationship edges
 * and event tables. The descendants come from a recursive query, and their ids are then passed to
 * the coverage count, which sums the rows of the session and of each descendant. Two further
 * functions turn edges without a child id and pending continuity evidence into diagnostics.
 * Nothing here writes to the store.
 */
#include "hydrate/family.h"

#include "ingest/session_rows.h"
#include "relationship_graph/edges.h"

namespace zarvick {
namespace {

/// The "+" keeps SQLite from walking every edge of the source through the index of children.
constexpr std::string_view SELECT_DESCENDANTS = R"(
  WITH RECURSIVE family(session_id) AS (
    SELECT ?2
    UNION
    SELECT edge.child_session_id
    FROM family CROSS JOIN session_relationships edge ON edge.source = ?1 AND edge.parent_session_id = family.session_id
    WHERE +edge.child_session_id IS NOT NULL AND edge.relationship NOT IN ('continuation', 'fork', 'resume'))
  SELECT session_id FROM family WHERE session_id != ?2 ORDER BY session_id)";

// An edge without a locator still yields a row, reported as 'unknown', so the number of
// diagnostics equals the number of unlinked edges. The ordering keeps their sequence stable
// between runs.
constexpr std::string_view SELECT_UNLINKED_LOCATORS = R"(
  SELECT COALESCE(evidence_locator, 'unknown') FROM session_relationships
  WHERE source = ? AND parent_session_id = ? AND child_session_id IS NULL
    AND relationship NOT IN ('continuation', 'fork', 'resume')
  ORDER BY relationship_uid)";

// Adds to the counts instead of setting them, so that one object can gather several sessions.
Result<void> add_session_rows(sql::Connection& store, SessionKey session, HydrationCoverage& counts) {
  counts.prompts += TRY(count_session_rows(store, "history", session));
  counts.events += TRY(count_session_rows(store, "session_events", session));
  counts.tool_calls += TRY(count_session_rows(store, "tool_calls", session));
  counts.file_edits += TRY(count_session_rows(store, "file_edits", session));
  return {};
}

}  // namespace

// The UNION in the query drops ids it has already seen, so a cycle of edges ends the recursion.
// With edges A to B, B to C and C to A, asking for A gives B and C.
Result<std::vector<std::string>> hydration_related_sessions(sql::Connection& store, const HydrationRequest& request) {
  if (!request.include_related) return {};
  return store.all<std::string>(SELECT_DESCENDANTS, request.source, request.session_id);
}

// MAX without GROUP BY gives one row even when nothing matches, so a session without events yields
// a NULL, read here as an empty optional, and not a missing row.
Result<std::optional<int64_t>> session_last_event_ms(sql::Connection& store, SessionKey session) {
  return store.one<std::optional<int64_t>>("SELECT MAX(ts_ms) FROM session_events WHERE source = ? AND session_id = ?",
                                           session.source, session.session_id);
}

// The session must not appear in related, or its rows would be counted twice. With 3 prompts of
// its own and two related sessions holding 2 and 1, prompts becomes 6 and related_sessions 2.
Result<HydrationCoverage> hydration_coverage_counts(sql::Connection& store, SessionKey session,
                                                    std::span<const std::string> related) {
  HydrationCoverage counts{.related_sessions = related.size()};
  TRY(add_session_rows(store, session, counts));
  for (const std::string& id : related) TRY(add_session_rows(store, {session.source, id}, counts));
  return counts;
}

Result<HydrationDiagnostics> unlinked_child_diagnostics(sql::Connection& store, SessionKey session) {
  HydrationDiagnostics diagnostics;
  const auto locators = TRY(store.all<std::string>(SELECT_UNLINKED_LOCATORS, session.source, session.session_id));
  for (const std::string& locator : locators) {
    std::string message = fmt::format(
        "{} related evidence at {} has no stable child identity; its events remain attributed to the parent",
        session.source, locator);
    diagnostics.push_back({"RELATIONSHIP_UNLINKED_CHILD", std::move(message)});
  }
  return diagnostics;
}

Result<HydrationDiagnostics> unresolved_continuity_diagnostics(sql::Connection& store, SessionKey session) {
  HydrationDiagnostics diagnostics;
  // The loop keeps the order of the pending reasons and adds one entry for each, so an empty list
  // means that nothing is pending.
  for (const PendingContinuity& pending : TRY(pending_continuity_reasons(store, session))) {
    diagnostics.push_back({"RELATIONSHIP_CONTINUITY_UNRESOLVED", pending.describe(session.source)});
  }
  return diagnostics;
}

}  // namespace zarvick
