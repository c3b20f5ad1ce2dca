#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <span>

#include "base/error.h"
#include "change_feed/feed_change.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

/// The changes of some kinds whose revisions lie above `after` and at or below `through`.
struct ChangeWindow {
  std::span<const ChangeKind> kinds;
  std::optional<SessionKey> session;
  uint64_t after = 0;
  uint64_t through = 0;
  /// At least 1.
  size_t limit = 1;
};

/// The window's first `limit` changes by revision, kind and record key, read from one snapshot of the store.
/// Their `source` is left absent. A list, because changes are too large to be moved about while sorting.
Result<std::list<FeedChange>> fetch_change_batch(sql::Connection& store, ChangeWindow window);

}  // namespace zarvick
