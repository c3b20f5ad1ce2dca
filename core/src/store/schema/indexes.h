#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/schema/objects.h"

namespace zarvick {

/// Creates the indexes of the store's own tables, the continuity evidence's included.
Result<void> create_store_indexes(sql::Connection& store);

/// Whether those indexes exist that queries name or cannot do without.
bool has_required_indexes(const SchemaObjects& schema);

}  // namespace zarvick
