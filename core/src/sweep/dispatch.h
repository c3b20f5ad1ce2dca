#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "source/descriptor.h"
#include "source/sweep.h"

namespace zarvick {

struct SourceFailure {
  /// The phase's outcome name.
  std::string name;
  Error error;
};

/// What became of the phases of all sources.
struct SweepOutcomes {
  uint64_t completed = 0;
  std::vector<SourceFailure> failures;
  /// The rows that the completed phases reported.
  uint64_t rows = 0;
};

/// Runs every phase of every source, one at a time, and saves the sync state after each that succeeds. Sources that
/// have no session in the store yet go first. A phase that fails does not stop the others, unless it was cancelled.
Result<SweepOutcomes> sweep_transcript_sources(SourceTable sources, SweepContext& context);

/// Lists the failures, if any, on standard error, with a diagnosis of each database that was busy.
/// Fails when there were some and nothing completed.
Result<void> report_source_failures(const SweepOutcomes& outcomes, std::string_view store_path);

}  // namespace zarvick
