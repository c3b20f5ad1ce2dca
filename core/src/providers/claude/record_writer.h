#pragma once

#include "base/error.h"
#include "providers/claude/record_rows.h"
#include "sql/connection.h"

namespace zarvick::claude {

/// Applies one record's changes in the caller's transaction.
Result<void> write_record_rows(sql::Connection& store, const RecordRows& rows);

}  // namespace zarvick::claude
