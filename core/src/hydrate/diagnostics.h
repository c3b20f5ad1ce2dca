#pragma once

#include <cstdint>

#include "source/acquisition_report.h"
#include "source/hydrate.h"

namespace zarvick {

/// One diagnostic for each thing that the report says went amiss.
HydrationDiagnostics build_report_diagnostics(const AcquisitionReport& report, uint64_t source_bytes);

inline void append_diagnostics(HydrationDiagnostics& diagnostics, const HydrationDiagnostics& more) {
  diagnostics.insert(diagnostics.end(), more.begin(), more.end());
}

}  // namespace zarvick
