#pragma once

#include "base/error.h"
#include "observations/key.h"
#include "source/descriptor.h"
#include "source_evidence/record.h"

namespace zarvick {

/// Checks that the evidence is well-formed and belongs to the key's session, and completes its records, so that each
/// has every column of its table. Fails at the first fault.
Result<void> validate_normalized_evidence(SourceTable sources, const ObservationKey& key,
                                          NormalizedSourceEvidence& evidence);

}  // namespace zarvick
