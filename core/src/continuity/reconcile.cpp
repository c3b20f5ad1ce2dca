#include "continuity/reconcile.h"

#include "base/cancellation.h"
#include "continuity/rules.h"
#include "store/feed_head.h"

namespace zarvick {
namespace {

// In order: the transcript itself, those that claim one of its origins, those that descend from its sessions, and
// those that wait for a record among the new events, known by its message id or by its first event's uid.
constexpr std::string_view AFFECTED_LOCATORS =
    "SELECT locator FROM session_continuity_evidence WHERE source = ?1 AND locator = ?2 "
    "UNION SELECT locator FROM session_continuity_evidence INDEXED BY idx_session_continuity_origin "
    "WHERE source = ?1 AND origin_session_id IN (SELECT value FROM json_each(?3)) "
    "UNION SELECT evidence_locator FROM session_relationships INDEXED BY idx_session_relationships_parent "
    "WHERE source = ?1 AND parent_session_id IN (SELECT value FROM json_each(?4)) "
    "AND relationship IN ('continuation', 'fork', 'resume') AND evidence_locator IS NOT NULL "
    "UNION SELECT c.locator FROM session_events e INDEXED BY idx_session_events_revision "
    "CROSS JOIN session_continuity_evidence c INDEXED BY idx_session_continuity_parent_uuid "
    "ON c.source = e.source AND c.first_parent_uuid = e.message_id "
    "WHERE e.source = ?1 AND e.revision > ?5 AND c.pending_reason IS NOT NULL "
    "UNION SELECT c.locator FROM session_events e INDEXED BY idx_session_events_revision "
    "CROSS JOIN session_continuity_evidence c INDEXED BY idx_session_continuity_parent_uuid "
    "ON c.source = e.source AND c.first_parent_uuid = substr(e.event_uid, 1, length(e.event_uid) - 2) "
    "WHERE e.source = 'claude' AND e.source = ?1 AND e.revision > ?5 AND substr(e.event_uid, -2) = ':0' "
    "AND (e.message_id IS NULL OR e.event_uid <> e.message_id || ':0') AND c.pending_reason IS NOT NULL";

Result<void> reconcile_each(sql::Connection& store, const ContinuitySource& source,
                            const std::vector<ContinuityEvidence>& records) {
  for (const auto& evidence : records) {
    TRY(check_sweep_cancelled());
    TRY(reconcile_continuity_evidence(store, source, evidence));
  }
  return {};
}

}  // namespace

Result<void> reconcile_pending_continuity(sql::Connection& store, const ContinuitySource& source) {
  return reconcile_each(store, source, TRY(load_continuity_evidence(store, source.source)));
}

Result<ContinuityScope> begin_continuity_scope(sql::Connection& store, std::string_view source, std::string_view path) {
  auto before = TRY(continuity_evidence_session(store, source, utf8_lossy(path)));
  const FeedHead head = TRY(read_change_feed_head(store));
  return ContinuityScope{std::move(before), head.revision};
}

Result<void> reconcile_continuity_scope(sql::Connection& store, const ContinuitySource& source, std::string_view path,
                                        const ContinuityScope& scope) {
  const std::string locator = utf8_lossy(path);
  const ChangedContinuity changed(scope.before, TRY(continuity_evidence_session(store, source.source, locator)));
  const auto affected = TRY(store.all<std::string>(AFFECTED_LOCATORS, source.source, locator, changed.origins_json,
                                                   changed.sessions_json, scope.since_revision));
  std::vector<ContinuityEvidence> pending;
  for (const auto& candidate : affected) {
    auto evidence = TRY(pending_continuity_evidence_at(store, source.source, candidate));
    if (evidence) pending.push_back(std::move(*evidence));
  }
  return reconcile_each(store, source, pending);
}

}  // namespace zarvick
