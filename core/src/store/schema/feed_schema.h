#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/schema/objects.h"

namespace zarvick {

/// Creates or repairs the change feed: its own tables, and the `revision` column, index and triggers of every table
/// it reports on. Needs the observation schema's clock.
Result<void> apply_change_feed_schema(sql::Connection& store);

Result<bool> change_feed_schema_is_current(sql::Connection& store, const SchemaObjects& schema);

}  // namespace zarvick
