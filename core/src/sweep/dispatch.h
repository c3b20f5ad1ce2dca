#pragma once

#include <cstdint>
#include <map>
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

/// By source, the files that changed since the last clean sweep, as the inventory names them.
using ChangedFiles = std::map<std::string, std::vector<std::string>, std::less<>>;

/// Runs every phase of every source, one at a time, and saves the sync state after each that succeeds. Sources that
/// have no session in the store yet go first. A phase that fails does not stop the others, unless it was cancelled.
/// A source named in `changed` sweeps with its files there as the context's path filter, the others with none.
Result<SweepOutcomes> sweep_transcript_sources(SourceTable sources, SweepContext& context,
                                               const ChangedFiles& changed = {});

/// Lists the failures, if any, on standard error, with a diagnosis of each database that was busy.
/// Fails when there were some and nothing completed.
Result<void> report_source_failures(const SweepOutcomes& outcomes, std::string_view store_path);

}  // namespace zarvick
