#pragma once

#include "sql/connection.h"

namespace zarvick {

/// Planner statistics that were taken of a handful of sessions make scanning look cheaper than an index, and a run that
/// then adds thousands would scan once for each. This drops such statistics until the next `optimize_store`.
/// They are only a hint, so it neither waits for a busy store nor fails.
void drop_premature_statistics(sql::Connection& store);

}  // namespace zarvick
