#pragma once

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick {

/// Brings a store of any age, or an empty database, to the current schema. Call it inside an immediate transaction
/// and roll back when it fails.
Result<void> apply_store_schema(sql::Connection& store);

}  // namespace zarvick
