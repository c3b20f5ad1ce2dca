#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// The steps that convert the rows of older stores. Each is safe to run again, because it tests either its name in the
// ledger or the shape that it converts. They run inside the migration's transaction.

namespace zarvick {

/// Rebuilds a relationship table from before edges had a uid.
Result<void> migrate_relationship_keys(sql::Connection& store);

/// Adds the columns that describe tool results.
Result<void> migrate_tool_result_fidelity(sql::Connection& store);

/// Adds `location` to the evidence tables, and marks the rows of remote-only sessions.
Result<void> migrate_evidence_location(sql::Connection& store);

/// Gives a local presence to every session from before presences existed.
Result<void> migrate_local_presences(sql::Connection& store);

/// Moves the markers' former `detail_json` into `payload_json`.
Result<void> migrate_marker_payloads(sql::Connection& store);

/// Rewrites the evidence tables' CHECK constraints on lists of values as comparisons, which SQLite tests without
/// building a temporary table at each insert.
inline constexpr std::string_view CHECK_LISTS_MIGRATION = "check_lists_as_comparisons_v1";
Result<void> migrate_check_lists(sql::Connection& store);

/// The kept usage summaries outlive a rewrite of their events that changes nothing.
inline constexpr std::string_view USAGE_TOTALS_CHANGED_ONLY_MIGRATION = "session_usage_totals_changed_only_v1";

/// Repairs Claude's assistant rows, and has the sessions read again whose thinking markers lack their event.
Result<void> migrate_claude_standalone_records(sql::Connection& store);
Result<bool> claude_standalone_records_pending(sql::Connection& store);

}  // namespace zarvick
