#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/schema/objects.h"

// The tables that hold what each connector saw of a session, and the clock that they share with the change feed.

namespace zarvick {

/// Creates or completes the tables. The first time, every presence becomes an observation of an unknown connector.
Result<void> migrate_observation_schema(sql::Connection& store);

/// Whether the tables are complete. Columns beyond the expected ones do no harm.
Result<bool> check_observation_schema(sql::Connection& store, const SchemaObjects& schema);

}  // namespace zarvick
