#pragma once

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick::sql {

/// Replaces the main database of `destination` with that of `source`, a few pages at a time so that the source's
/// writers are not held up. Fails when the source stays locked.
Result<void> copy_database(Connection& source, Connection& destination);

}  // namespace zarvick::sql
