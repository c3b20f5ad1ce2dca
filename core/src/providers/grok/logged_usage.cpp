/*
 * Turns the stored rows of `grok_unified_usage` into session events and folds their models and
 * latest time into the session's catalog row. The full path loads the session, writes an event for
 * each row that lacks one, lets turn usage yield to the log, and then raises the last activity.
 * The lighter path writes no events: it restores only the models and the last activity, in the
 * store and in the caller's row alike. An event's uid is 'unified:' plus the row's key, and that
 * is how a row is recognised as done when the work is repeated.
 */
#include "providers/grok/logged_usage.h"

#include "base/cancellation.h"
#include "ingest/evidence_reconcile.h"
#include "ingest/rows.h"
#include "json/record.h"
#include "providers/grok/descriptor.h"
#include "providers/grok/turn_usage.h"

namespace zarvick::grok {
namespace {

using Models = std::vector<std::string>;

struct StoredSession {
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  std::optional<int64_t> first_activity_ms;
  std::optional<std::string> models_json;

  RECORD_FIELDS(cwd, git_branch, first_activity_ms, models_json)
};

// The first column of PENDING_ROWS has no alias, so the fields go by position and must keep the
// order of the query's columns.
struct PendingRow {
  std::string event_uid;
  std::optional<int64_t> ts_ms;
  std::optional<int64_t> pid;
  std::optional<std::string> model;
  std::optional<std::string> event_id;
  std::string usage_json;

  RECORD_FIELDS(event_uid, ts_ms, pid, model, event_id, usage_json)
};

// An event counts only while its location is 'local' or 'both', so a row whose event has any other
// location is returned and written again. `ts_ms IS NULL` is 0 for timed rows and 1 for the rest,
// which puts untimed rows last: times 200, null, 100 come out as 100, 200, null. That order also
// decides how new models are appended.
constexpr std::string_view PENDING_ROWS = R"(
  SELECT 'unified:' || row_key, ts_ms, pid, model, event_id, usage_json FROM grok_unified_usage u
  WHERE session_id = ?1 AND NOT EXISTS (
    SELECT 1 FROM session_events e WHERE e.source = 'grok' AND e.session_id = ?1
      AND e.event_uid = 'unified:' || u.row_key AND e.location IN ('local', 'both'))
  ORDER BY ts_ms IS NULL, ts_ms, locator, line_offset, row_key)";

/// A full read of the session does not write these events again, yet must not retire them.
Result<void> keep_usage_events(sql::Connection& store, SessionKey session) {
  // Takes every row of the session, without the filter of PENDING_ROWS, because the rows that
  // already have an event are the ones that will not be written again.
  auto rows =
      TRY(store.query("SELECT 'unified:' || row_key FROM grok_unified_usage WHERE session_id = ?", session.session_id));
  while (TRY(rows.next())) {
    note_written_evidence(ReconcileEvidenceKind::Event, session, TRY(rows.read<std::string_view>()));
  }
  return {};
}

std::string token_json(const PendingRow& row) {
  // Usage text that does not parse is stored as a JSON null, so the row still gets its event. The
  // event id and the pid are left out when unknown.
  json::Object facts{{"source", USAGE_LOG_NAME}, {"usage", json::parse(row.usage_json).value_or(nullptr)}};
  if (row.event_id) facts.set("event_id", *row.event_id);
  if (row.pid) facts.set("pid", *row.pid);
  return json::to_text(facts);
}

Result<void> write_usage_event(sql::Connection& store, SessionKey key, const StoredSession& session,
                               const PendingRow& row, int64_t fallback_ms) {
  // The uid doubles as message id and request span, so each logged row stands as a request of its
  // own.
  return upsert_session_event(store, {.session = key,
                                      .project = session.cwd,
                                      .cwd = session.cwd,
                                      .git_branch = session.git_branch,
                                      .message_id = row.event_uid,
                                      .ts_ms = row.ts_ms.value_or(fallback_ms),
                                      .role = Role::Assistant,
                                      .model = row.model,
                                      .token_json = token_json(row),
                                      .event_uid = row.event_uid,
                                      .request_span = row.event_uid,
                                      .raw_kind = USAGE_RAW_KIND});
}

/// Appends those that `models` lacks, and stores the list if it has grown.
Result<void> add_models(sql::Connection& store, std::string_view session_id, Models& models, const Models& logged) {
  // The list only grows here, so comparing sizes is enough to tell whether to store it. With
  // models [a] and logged [b, "", b], the result is [a, b] and one update.
  const size_t known = models.size();
  for (const std::string& model : logged) {
    if (!model.empty() && !contains(models, model)) models.push_back(model);
  }
  if (models.size() == known) return {};
  return store.execute("UPDATE sessions SET models_json = ? WHERE source = 'grok' AND session_id = ?",
                       json::to_text(models), session_id);
}

Result<std::optional<int64_t>> last_logged_time(sql::Connection& store, std::string_view session_id) {
  // MAX skips nulls and still returns one row when nothing matches, so a session without timed
  // rows gives an empty value, not an error.
  return store.one<std::optional<int64_t>>("SELECT MAX(ts_ms) FROM grok_unified_usage WHERE session_id = ?",
                                           session_id);
}

Result<uint64_t> write_pending_rows(sql::Connection& store, SessionKey key, const StoredSession& session,
                                    int64_t fallback_ms) {
  // The rows are all fetched before the first write, since the query reads `session_events`, the
  // table that the loop adds to.
  const auto pending = TRY(store.all<PendingRow>(PENDING_ROWS, key.session_id));
  Models logged;
  for (const PendingRow& row : pending) {
    TRY(check_sweep_cancelled());
    TRY(write_usage_event(store, key, session, row, fallback_ms));
    push_distinct_trimmed(logged, row.model);
  }
  // A missing or unparsable list counts as empty, and is replaced only if the pending rows name a
  // model.
  Models models = json::parse_as<Models>(session.models_json.value_or("")).value_or(Models());
  TRY(add_models(store, key.session_id, models, logged));
  return pending.size();
}

}  // namespace

Result<LoggedUsage> materialize_grok_unified_usage(sql::Connection& store, std::string_view session_id,
                                                   std::optional<int64_t> fallback_ms) {
  const auto session = TRY(store.find<StoredSession>(
      "SELECT cwd, git_branch, first_activity_ms, models_json FROM sessions WHERE source = 'grok' AND session_id = ?",
      session_id));
  if (!session) return LoggedUsage();
  const auto total =
      TRY(store.one<uint64_t>("SELECT COUNT(*) FROM grok_unified_usage WHERE session_id = ?", session_id));
  // Leaving here keeps the turn usage of a session that has no logged rows untouched.
  if (total == 0) return LoggedUsage();

  const SessionKey key{SOURCE, session_id};
  // This must happen even when no row is pending, or a tracked full read would find no evidence
  // for the existing events.
  if (evidence_tracking(key)) TRY(keep_usage_events(store, key));
  const int64_t untimed_ms = first_present(fallback_ms, session->first_activity_ms).value_or(0);
  const uint64_t written = TRY(write_pending_rows(store, key, *session, untimed_ms));
  TRY(yield_turn_usage_to_log(store, session_id));
  const auto last_ms = TRY(last_logged_time(store, session_id));
  // The time only moves forward: with 500 stored and 400 logged, nothing changes. If no row has a
  // time, ?2 is NULL, the comparison is not true, and the update matches no row.
  TRY(
      store.execute("UPDATE sessions SET last_activity_ms = ?2 "
                    "WHERE source = 'grok' AND session_id = ?1 AND ?2 > COALESCE(last_activity_ms, 0)",
                    session_id, last_ms));
  return LoggedUsage{.total_rows = total, .materialized_rows = written};
}

Result<void> amend_with_logged_usage(sql::Connection& store, CatalogSession& row) {
  // An empty optional is never greater, so `last` holds a value inside the branch.
  if (const auto last = TRY(last_logged_time(store, row.session_id)); last > row.last_activity_ms) {
    TRY(store.execute("UPDATE sessions SET last_activity_ms = ? WHERE source = 'grok' AND session_id = ?", last,
                      row.session_id));
    row.last_activity_ms = last;
  }
  // Reads the models of all rows, with or without an event, because the list being amended may
  // have lost those added earlier. `row.models` is changed in place, so the caller's copy matches
  // the store.
  const Models logged =
      TRY(store.all<std::string>("SELECT model FROM grok_unified_usage WHERE session_id = ? AND model IS NOT NULL "
                                 "ORDER BY ts_ms IS NULL, ts_ms, line_offset",
                                 row.session_id));
  return add_models(store, row.session_id, row.models, logged);
}

}  // namespace zarvick::grok
