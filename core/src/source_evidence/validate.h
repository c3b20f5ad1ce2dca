#pragma once

#include "base/error.h"
#include "observations/key.h"
#include "source/descriptor.h"
#include "source_evidence/record.h"

namespace zarvick {

/// Checks that the evidence is well-formed and belongs to the key's session, and sets the columns that its records'
/// other columns decide. Fails at the first fault.
Result<void> validate_normalized_evidence(SourceTable sources, const ObservationKey& key,
                                          NormalizedSourceEvidence& evidence);

/// Gives a checked record every column of its table, null where it has none, as a stored snapshot spells it. Done one
/// record at a time, as each row is written, since the nulls make a record several times larger.
void complete_record(EvidenceRecord& record);

}  // namespace zarvick
