/*
 * Finds the times at which a session's events are stored in another order than the capture gives,
 * and deletes the events of those times. Wanted and stored events are grouped by time, and the
 * lists of each time are compared. Nothing is written back here, so a caller that ignores the
 * answer loses those events.
 */
#include "providers/kit/write/native_order.h"

#include <map>
#include <unordered_map>
#include <vector>

#include "ingest/presence.h"
#include "json/write.h"

namespace zarvick::kit {
namespace {

using TimesByUid = std::unordered_map<std::string_view, int64_t>;
using Buckets = std::map<int64_t, std::vector<std::string_view>>;

constexpr std::string_view AT_THESE_TIMES =
    "source = ?1 AND session_id = ?2 AND ts_ms IN (SELECT value FROM json_each(?3))";

/// The stored order of those events that are stored at their desired time.
Result<Buckets> stored_buckets(sql::Connection& store, SessionKey session, const TimesByUid& desired) {
  Buckets buckets;
  auto rows = TRY(store.query(
      "SELECT ts_ms, event_uid FROM session_events WHERE source = ?1 AND session_id = ?2 ORDER BY ts_ms, id",
      session.source, session.session_id));
  while (TRY(rows.next())) {
    const auto [ts_ms, uid] = TRY(rows.read<int64_t, std::string_view>());
    const auto event = desired.find(uid);
    // An event that is stored at another time, or that is not wanted, takes no part in the
    // comparison. The list keeps the caller's view of the uid, since the row's own text may not
    // outlast the next step.
    if (event != desired.end() && event->second == ts_ms) buckets[ts_ms].push_back(event->first);
  }
  return buckets;
}

Result<void> clear_buckets(sql::Connection& store, SessionKey session, const std::set<int64_t>& times) {
  const sql::Arguments values{session.source, session.session_id, json::to_text(json::array_of(times))};
  // One event that is not purely local blocks the whole change before anything is deleted. IS NOT
  // also catches a null location.
  const auto shared = fmt::format("SELECT 1 FROM session_events WHERE {} AND location IS NOT 'local'", AT_THESE_TIMES);
  if (TRY(store.has_row(shared, values))) {
    return fail(
        "FILE_HISTORY_SHARED_ORDER_CONFLICT: native event order changed in a timestamp bucket backed by remote "
        "evidence; prior snapshot retained, retry after ownership is reconciled");
  }
  TRY(drop_location_rows(store, "session_events", AT_THESE_TIMES, values));
  return {};
}

}  // namespace

Result<std::set<int64_t>> reorder_events_by_native_order(sql::Connection& store, SessionKey session,
                                                         std::span<const EventPlace> desired) {
  if (!store.in_transaction()) return fail("FILE_HISTORY_ORDER_TRANSACTION_REQUIRED");
  TimesByUid times;
  Buckets buckets;
  for (const auto& [ts_ms, uid] : desired) {
    if (!times.emplace(uid, ts_ms).second) {
      return fail("FILE_HISTORY_DUPLICATE_ORDER_UID: desired event identities must be unique");
    }
    buckets[ts_ms].push_back(uid);
  }
  auto stored = TRY(stored_buckets(store, session, times));
  std::set<int64_t> disordered;
  for (const auto& [ts_ms, uids] : buckets) {
    // A missing event counts as disorder too: with a, b wanted and only a stored, the time is
    // cleared.
    if (stored[ts_ms] != uids) disordered.insert(ts_ms);
  }
  if (!disordered.empty()) TRY(clear_buckets(store, session, disordered));
  return disordered;
}

}  // namespace zarvick::kit
