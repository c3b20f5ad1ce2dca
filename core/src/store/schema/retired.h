#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/schema/objects.h"

// What earlier versions kept in the store and this one does not. Any of it makes a store stale.

namespace zarvick {

/// Whether the store still has a replaced index, or a trigger or index of the former export capture.
bool has_legacy_objects(const SchemaObjects& schema);
Result<void> drop_export_capture_objects(sql::Connection& store);
Result<void> drop_replaced_indexes(sql::Connection& store);

/// Whether the store has the trajectory store, or any row of a source that is no longer supported.
Result<bool> retired_sources_present(sql::Connection& store, const SchemaObjects& schema);
Result<void> drop_trajectory_store(sql::Connection& store);
/// Run it once the change feed is in place, so that its consumers learn of the deletions.
Result<void> purge_retired_sources(sql::Connection& store);

}  // namespace zarvick
