#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/change_kind.h"
#include "store/schema/objects.h"

// The writing side of the change feed lives in the database, so that no writer needs to know of it. Triggers tick the
// clock and stamp the row on every insert and every real update, and leave a tombstone for every identity that goes.

namespace zarvick {

/// Creates the table's three triggers, and renews the update trigger when the table's columns have changed.
Result<void> create_feed_triggers(sql::Connection& store, const SchemaObjects& schema, const FeedTable& table);
Result<bool> feed_triggers_are_current(sql::Connection& store, const SchemaObjects& schema, const FeedTable& table);

/// `create_feed_triggers` brings back what these two drop.
Result<void> drop_presence_triggers(sql::Connection& store);
Result<void> drop_marker_update_trigger(sql::Connection& store);

/// A session's record lists its locations, so three more triggers stamp it when its presences change.
Result<void> create_location_triggers(sql::Connection& store, const SchemaObjects& schema);
bool location_triggers_are_current(const SchemaObjects& schema);

}  // namespace zarvick
