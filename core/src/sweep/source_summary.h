#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zarvick {

/// What a source that sweeps session by session has done so far.
struct SourceSweepSummary {
  uint64_t rows = 0;
  uint64_t changed = 0;   ///< Sessions found changed.
  uint64_t sessions = 0;  ///< Sessions ingested.
  uint64_t errors = 0;    ///< Sessions or directories that could not be read.
  uint64_t indexed = 0;   ///< Sessions accounted for: ingested or unchanged.
};

/// Prints the source's progress line and answers its rows, or fails when it met errors and indexed nothing.
/// The nouns name what could not be read, as in "session(s)", and what the messages above listed, as in "directories".
Result<uint64_t> finish_source_summary(const SourceSweepSummary& summary, std::string_view label,
                                       std::string_view session_noun, std::string_view unit_noun);

}  // namespace zarvick
