#pragma once

#include "sql/connection.h"

// Making all project keys consistent after sessions were written: derive, inherit, copy onto events. Both functions
// run inside the caller's transaction, if there is one, and answer the rows they changed.

namespace zarvick {

/// Looks only at what the change feed shows to have changed since the last refresh, when it can.
Result<uint64_t> refresh_project_identities(sql::Connection& store);

/// Looks at the whole store, and leaves the record of the last refresh alone.
Result<uint64_t> refresh_all_project_keys(sql::Connection& store);

}  // namespace zarvick
