#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "base/record.h"
#include "json/record.h"
#include "session_usage/reported_usage.h"
#include "source/descriptor.h"
#include "source/usage.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

/// A session's total usage, with what a reader needs to trust or distrust it.
struct SessionUsageSummary {
  uint32_t contract_version = USAGE_CONTRACT_VERSION;
  std::string source;
  std::string session_id;
  /// Absent when no request has usage, a request's identity is unresolved, or the total cannot be held.
  std::optional<ReportedUsage> usage;
  /// Of the requests that have usage.
  uint64_t request_count = 0;
  uint64_t total_request_count = 0;
  std::set<UsageAccounting> accounting;
  std::set<std::string> models;
  /// Absent only for a session without requests.
  std::optional<int64_t> first_ts_ms;
  std::optional<int64_t> last_ts_ms;
  std::set<UsageWarning> diagnostics;
  bool overflowed = false;

  RECORD_FIELDS(contract_version, source, session_id, usage, request_count, total_request_count, accounting, models,
                first_ts_ms, last_ts_ms, diagnostics, overflowed)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

/// The summary that the store keeps for the session, or else one computed from its events.
Result<SessionUsageSummary> session_usage_summary(sql::Connection& store, SourceTable sources, SessionKey session);

/// Reads the session's events once and holds one entry for each of its requests.
Result<SessionUsageSummary> compute_session_usage_summary(sql::Connection& store, SourceTable sources,
                                                          SessionKey session);

/// The summary kept for the session, when there is a current one.
Result<std::optional<SessionUsageSummary>> kept_session_usage_summary(sql::Connection& store, SessionKey session);

/// Computes and keeps the summary of every catalog session of these sources that has none, in one transaction.
/// Answers how many it kept. A session whose summary cannot be computed keeps none, and is computed at each read.
Result<uint64_t> keep_missing_usage_summaries(sql::Connection& store, SourceTable sources);

}  // namespace zarvick
