#pragma once

#include "base/error.h"
#include "observations/key.h"
#include "source_evidence/record.h"
#include "sql/connection.h"

namespace zarvick {

/// The observation's stored evidence as records. The older event form is converted; any other form holds no records,
/// and reads as the empty snapshot, as does an observation without evidence.
Result<RecordSnapshot> load_record_snapshot(sql::Connection& store, const ObservationKey& key);

}  // namespace zarvick
