#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"
#include "store/feed_head.h"
#include "store/session_identity.h"
#include "sweep/destination.h"

namespace zarvick {

/// Which sessions hold events or markers, answered from the row counts that the sweep's plan took at one head of the
/// change feed, and from the feed's record of the rows that have changed since. The rows written since are read again
/// only after the store has moved, so a sweep in which few files change asks the store little whatever its size.
class EvidenceSummary {
 public:
  EvidenceSummary(sql::Connection& store, const DestinationState& planned);

  /// True when the session had events or markers at the plan and none of its rows has changed since. False says
  /// nothing: the caller must ask the store.
  Result<bool> vouches_for(SessionKey session);

 private:
  Result<void> follow_changes();

  sql::Connection& store_;
  std::optional<FeedHead> planned_head_;
  /// A copy costs little: counts that were read from the sync state are looked up in its text.
  DestinationCounts planned_counts_;
  std::optional<sql::ContentVersion> followed_at_;
  /// The sessions that have a row written or deleted since the plan.
  std::unordered_set<uint64_t> changed_;
};

}  // namespace zarvick
