#pragma once

#include "base/error.h"
#include "continuity/evidence.h"
#include "continuity/reconcile.h"
#include "sql/connection.h"

namespace zarvick {

/// Writes every edge that the stored evidence supports now, deletes those it no longer does, and marks it resolved or
/// says why it is still pending. Doing it again changes no edge.
Result<void> reconcile_continuity_evidence(sql::Connection& store, const ContinuitySource& source,
                                           const ContinuityEvidence& evidence);

}  // namespace zarvick
