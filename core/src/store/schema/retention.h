#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/schema/objects.h"

// The store's settings, and the tables and indexes that it reserves for retention. Nothing here sweeps old sessions
// away, but tools that share the store expect to find them.

namespace zarvick {

Result<void> create_retention_tables(sql::Connection& store);
bool has_retention_tables(const SchemaObjects& schema);

/// Needs the change feed's `revision` columns.
Result<void> create_retention_indexes(sql::Connection& store);
bool has_retention_indexes(const SchemaObjects& schema);

}  // namespace zarvick
