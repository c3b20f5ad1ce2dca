#include "sweep/evidence_summary.h"

#include <algorithm>

#include "base/number.h"

namespace zarvick {
namespace {

/// In the order of `RowCounts`.
constexpr size_t EVENTS_SLOT = 0;
constexpr size_t MARKERS_SLOT = 4;

/// Beyond these, asking the store session by session costs less than following the changes after every write.
constexpr int64_t MAX_CHANGED_ROWS = 2'000;

/// The sessions of the rows that could have given or taken away events or markers since the revision ?1. Every row
/// written after the plan has a later revision, and every row deleted leaves a tombstone that has one.
constexpr std::string_view CHANGED_SESSIONS =
    "SELECT source, session_id FROM session_events WHERE revision > ?1 "
    "UNION ALL SELECT source, session_id FROM session_markers WHERE revision > ?1 "
    "UNION ALL SELECT source, session_id FROM sessions WHERE revision > ?1 "
    "UNION ALL SELECT source, session_id FROM evidence_tombstones "
    "WHERE kind IN ('session_event', 'session_marker', 'session') AND revision > ?1 "
    "LIMIT ?2";

}  // namespace

EvidenceSummary::EvidenceSummary(sql::Connection& store, const DestinationState& planned)
    : store_(store), planned_head_(planned.head), planned_counts_(planned.counts) {}

Result<bool> EvidenceSummary::vouches_for(SessionKey session) {
  if (!planned_head_) return false;
  const uint64_t key = destination_session_key(session);
  const auto counts = planned_counts_.find(key);
  if (!counts || ((*counts)[EVENTS_SLOT] == 0 && (*counts)[MARKERS_SLOT] == 0)) return false;
  if (followed_at_ != TRY(store_.content_version())) TRY(follow_changes());
  return planned_head_ && !changed_.contains(key);
}

/// Always from the plan's head, which was committed: a write that is rolled back takes its revisions with it, and
/// those of the writes after it can be the same numbers again.
Result<void> EvidenceSummary::follow_changes() {
  const sql::ContentVersion version = TRY(store_.content_version());
  const FeedHead head = TRY(read_change_feed_head(store_));
  changed_.clear();
  if (head.epoch != planned_head_->epoch || head.revision < planned_head_->revision) {
    planned_head_.reset();
    return {};
  }
  auto rows =
      TRY(store_.query(CHANGED_SESSIONS, saturating_cast<int64_t>(planned_head_->revision), MAX_CHANGED_ROWS + 1));
  for (int64_t scanned = 0; TRY(rows.next()); ++scanned) {
    if (scanned == MAX_CHANGED_ROWS) {
      planned_head_.reset();
      return {};
    }
    const auto [source, session_id] = TRY(rows.read<std::string_view, TextView>());
    if (session_id) changed_.insert(destination_session_key({source, *session_id}));
  }
  followed_at_ = version;
  return {};
}

}  // namespace zarvick
