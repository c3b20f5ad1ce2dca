#pragma once

#include "base/error.h"
#include "source/catalog.h"
#include "sql/connection.h"
#include "store/catalog_row.h"

namespace zarvick {

/// Records the session's presence at `location` and merges what was found into its catalog row, without losing better
/// data or lowering a row that was read in full. Answers the row as it is now stored.
/// Joins the caller's transaction, or else has its own. A source that has catalog hooks must pass them.
Result<CatalogSession> write_discovered_session(sql::Connection& store, const CatalogSession& found,
                                                Location location = Location::Local,
                                                const CatalogHooks* hooks = nullptr);

/// Gives the stored row, and `row` with it, a better project key if there is one now: that of its repository's
/// remote, else that of its nearest ancestor, else that of its path.
Result<void> refresh_discovered_project_key(sql::Connection& store, CatalogSession& row);

}  // namespace zarvick
