#pragma once

#include "base/error.h"
#include "source_evidence/record.h"
#include "sql/connection.h"

// The row that a validated record stands for.

namespace zarvick {

/// Whether the row exists, whatever it holds.
Result<bool> identity_row_exists(sql::Connection& store, const EvidenceRecord& record);

/// Whether the row exists exactly as the record has it.
Result<bool> identical_row_exists(sql::Connection& store, const EvidenceRecord& record);

/// Overwrites every column. A row that the other location holds becomes one of both.
Result<void> upsert_evidence_row(sql::Connection& store, const EvidenceRecord& record, Location location);

/// A row of both locations passes to the other one.
Result<void> delete_evidence_row(sql::Connection& store, const EvidenceRecord& record, Location location);

}  // namespace zarvick
