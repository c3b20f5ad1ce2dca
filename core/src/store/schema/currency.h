#pragma once

#include "base/error.h"
#include "sql/connection.h"

// Whether a store has the schema that this version reads and writes. These checks only read.

namespace zarvick {

/// Whether a writer must migrate the store first.
Result<bool> store_needs_migration(sql::Connection& store);

/// Whether the store is complete for every reader and writer, the change feed's included.
Result<bool> has_retention_schema(sql::Connection& store);

/// Whether the change feed's tables, columns and triggers are all there and current.
Result<bool> change_feed_schema_is_current(sql::Connection& store);

/// Whether the store is current for one family of readers, who need only the indexes that their queries rely on.
using ReaderProfile = Result<bool> (*)(sql::Connection& store);

/// Prompt listings, statistics and search.
Result<bool> presence_reader_schema_current(sql::Connection& store);
/// Events, requests and usage.
Result<bool> events_reader_schema_current(sql::Connection& store);
Result<bool> catalog_reader_schema_current(sql::Connection& store);
/// Tool calls, file edits and markers.
Result<bool> evidence_reader_schema_current(sql::Connection& store);
Result<bool> user_turn_reader_schema_current(sql::Connection& store);
Result<bool> relationship_reader_schema_current(sql::Connection& store);
/// The events, evidence and relationship profiles together.
Result<bool> session_reader_schema_current(sql::Connection& store);

}  // namespace zarvick
