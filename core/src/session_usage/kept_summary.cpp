#include <set>
#include <vector>

#include "json/record.h"
#include "session_usage/summary.h"
#include "source/table.h"
#include "sql/probe.h"
#include "sql/transaction.h"
#include "store/change_kind.h"
#include "store/feed_head.h"

namespace zarvick {
namespace {

// Raise it whenever a summary computed from the same events would differ, so that older kept ones are computed again.
constexpr int64_t KEPT_SUMMARY_RULES = 2;
constexpr int64_t KEPT_SUMMARY_FORMAT = int64_t{USAGE_CONTRACT_VERSION} * 1000 + KEPT_SUMMARY_RULES;

using SessionRows = std::set<std::pair<std::string, std::string>>;

constexpr std::string_view SELECT_KEPT =
    "SELECT summary_json FROM session_usage_totals WHERE source = ? AND session_id = ? AND format = ?";

constexpr std::string_view SELECT_SESSIONS_WITHOUT_KEPT = R"sql(SELECT s.source, s.session_id FROM sessions s
WHERE NOT EXISTS (SELECT 1 FROM session_usage_totals t
                  WHERE t.source = s.source AND t.session_id = s.session_id AND t.format = ?))sql";

// A kept summary goes only with a write of its session's events, which the change feed stamps or marks with a
// tombstone; a new session has a new stamp. For a plain UNION, SQLite would read each table whole in session order
// instead of searching it by revision, so a session may come more than once.
constexpr std::string_view SELECT_CHANGED_SESSIONS_WITHOUT_KEPT = R"sql(
WITH changed(source, session_id) AS (
  SELECT source, session_id FROM sessions WHERE revision > ?1
  UNION ALL SELECT source, session_id FROM session_events WHERE revision > ?1
  UNION ALL SELECT source, session_id FROM evidence_tombstones WHERE kind = ?2 AND revision > ?1)
SELECT c.source, c.session_id FROM changed c
WHERE EXISTS (SELECT 1 FROM sessions s WHERE s.source = c.source AND s.session_id = c.session_id)
  AND NOT EXISTS (SELECT 1 FROM session_usage_totals t
                  WHERE t.source = c.source AND t.session_id = c.session_id AND t.format = ?3))sql";

constexpr std::string_view KEEP =
    R"sql(INSERT OR REPLACE INTO session_usage_totals (source, session_id, format, summary_json)
VALUES (?, ?, ?, ?))sql";

/// The revision up to which every catalog session has been given a summary of this format, in this epoch.
Result<std::optional<int64_t>> kept_through_revision(sql::Connection& store, const FeedHead& head) {
  if (!TRY(sql::table_exists(store, "session_usage_kept_through"))) return std::nullopt;
  return store.find<int64_t>(
      "SELECT revision FROM session_usage_kept_through WHERE epoch = ?1 AND format = ?2 AND revision <= ?3",
      head.stored_epoch(), KEPT_SUMMARY_FORMAT, head.revision);
}

Result<void> record_kept_through(sql::Connection& store, const FeedHead& head) {
  TRY(store.execute_script(R"sql(
    CREATE TABLE IF NOT EXISTS session_usage_kept_through (
      epoch INTEGER PRIMARY KEY, revision INTEGER NOT NULL, format INTEGER NOT NULL);
    DELETE FROM session_usage_kept_through;)sql"));
  return store.execute("INSERT INTO session_usage_kept_through (epoch, revision, format) VALUES (?, ?, ?)",
                       head.stored_epoch(), head.revision, KEPT_SUMMARY_FORMAT);
}

/// Another table of sources would judge the usage of a source that it lacks.
Result<bool> keep_summary(sql::Connection& store, SourceTable sources, const std::string& source,
                          const std::string& session_id) {
  if (!find_source_descriptor(sources, source)) return false;
  const auto summary = compute_session_usage_summary(store, sources, SessionKey(source, session_id));
  if (!summary) return false;
  TRY(store.execute(KEEP, source, session_id, KEPT_SUMMARY_FORMAT, json::to_text(*summary)));
  return true;
}

Result<SessionRows> sessions_without_kept(sql::Connection& store, std::optional<int64_t> kept_through) {
  using Row = SessionRows::value_type;
  const auto rows = TRY(kept_through ? store.all<Row>(SELECT_CHANGED_SESSIONS_WITHOUT_KEPT, *kept_through,
                                                      name_of(ChangeKind::SessionEvent), KEPT_SUMMARY_FORMAT)
                                     : store.all<Row>(SELECT_SESSIONS_WITHOUT_KEPT, KEPT_SUMMARY_FORMAT));
  return SessionRows(rows.begin(), rows.end());
}

}  // namespace

Result<std::optional<SessionUsageSummary>> kept_session_usage_summary(sql::Connection& store, SessionKey session) {
  const auto text = TRY(store.find<std::string>(SELECT_KEPT, session.source, session.session_id, KEPT_SUMMARY_FORMAT));
  if (!text) return std::nullopt;
  // A kept text that cannot be read is only no help: the events still give the answer.
  auto summary = json::parse_as<SessionUsageSummary>(*text);
  if (!summary || summary->source != session.source || summary->session_id != session.session_id) return std::nullopt;
  return std::move(*summary);
}

Result<uint64_t> keep_missing_usage_summaries(sql::Connection& store, SourceTable sources) {
  // Asked before the write lock, so that a sync which changed nothing takes none. A session that loses its summary
  // after the head is read has a later revision, and is computed again by the next sync; each summary is computed
  // under the lock from what it then holds.
  const auto head = read_change_feed_head(store);
  const auto kept_through = head ? TRY(kept_through_revision(store, *head)) : std::nullopt;
  if (head && kept_through == static_cast<int64_t>(head->revision)) return 0;
  const SessionRows sessions = TRY(sessions_without_kept(store, kept_through));

  auto transaction = TRY(sql::Transaction::immediate(store));
  uint64_t kept = 0;
  for (const auto& [source, session_id] : sessions) kept += TRY(keep_summary(store, sources, source, session_id));
  // A session that was passed over is asked about again, until one sync keeps them all.
  if (head && kept == sessions.size()) TRY(record_kept_through(store, *head));
  TRY(transaction.commit());
  return kept;
}

}  // namespace zarvick
