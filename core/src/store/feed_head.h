#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/record.h"
#include "sql/connection.h"

namespace zarvick {

/// How far the change feed has got, and in which incarnation of the store. Within an epoch the revision only grows.
struct FeedHead {
  uint64_t revision = 0;
  /// Odd in every real store. Printed unsigned but stored signed: bind `stored_epoch()`.
  uint64_t epoch = 0;

  int64_t stored_epoch() const { return static_cast<int64_t>(epoch); }
  bool operator==(const FeedHead&) const = default;
};

/// Both halves come from one snapshot of the store.
Result<FeedHead> read_change_feed_head(sql::Connection& store);

/// A stored revision as the feed reports it: a negative one reads as 0.
constexpr uint64_t feed_revision(int64_t stored) { return stored < 0 ? 0 : static_cast<uint64_t>(stored); }

}  // namespace zarvick
