#include <vector>

#include "json/record.h"
#include "session_usage/summary.h"
#include "source/table.h"
#include "sql/transaction.h"

namespace zarvick {
namespace {

// Raise it whenever a summary computed from the same events would differ, so that older kept ones are computed again.
constexpr int64_t KEPT_SUMMARY_RULES = 1;
constexpr int64_t KEPT_SUMMARY_FORMAT = int64_t{USAGE_CONTRACT_VERSION} * 1000 + KEPT_SUMMARY_RULES;

constexpr std::string_view SELECT_KEPT =
    "SELECT summary_json FROM session_usage_totals WHERE source = ? AND session_id = ? AND format = ?";

constexpr std::string_view SELECT_SESSIONS_WITHOUT_KEPT = R"sql(SELECT s.source, s.session_id FROM sessions s
WHERE NOT EXISTS (SELECT 1 FROM session_usage_totals t
                  WHERE t.source = s.source AND t.session_id = s.session_id AND t.format = ?))sql";

constexpr std::string_view KEEP =
    R"sql(INSERT OR REPLACE INTO session_usage_totals (source, session_id, format, summary_json)
VALUES (?, ?, ?, ?))sql";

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
  // after this is computed again by the next sync; each summary is computed under the lock from what it then holds.
  const auto sessions =
      TRY(store.all<std::pair<std::string, std::string>>(SELECT_SESSIONS_WITHOUT_KEPT, KEPT_SUMMARY_FORMAT));
  if (sessions.empty()) return 0;
  auto transaction = TRY(sql::Transaction::immediate(store));
  uint64_t kept = 0;
  for (const auto& [source, session_id] : sessions) {
    // Another table of sources would judge the usage of a source that it lacks.
    if (!find_source_descriptor(sources, source)) continue;
    const auto summary = compute_session_usage_summary(store, sources, SessionKey(source, session_id));
    if (!summary) continue;
    TRY(store.execute(KEEP, source, session_id, KEPT_SUMMARY_FORMAT, json::to_text(*summary)));
    ++kept;
  }
  TRY(transaction.commit());
  return kept;
}

}  // namespace zarvick
