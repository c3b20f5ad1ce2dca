#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"
#include "store/feed_head.h"

// A position in the change feed means something only in the epoch that issued it. `change_feed_epochs` chains each
// epoch that has ended to its successor.

namespace zarvick {

/// Starts a new epoch because these kinds are no longer exported. Consumers that read them lose their cursors, and
/// with them the copies that no change will ever update. Runs inside the migration's transaction.
Result<void> rotate_change_feed_epoch(sql::Connection& store, std::span<const std::string_view> retired_kinds);

/// Whether the chain leads from the position's epoch to `store_epoch`, with the position issued before each rotation.
Result<bool> epoch_leads_to(sql::Connection& store, FeedHead position, uint64_t store_epoch);

}  // namespace zarvick
