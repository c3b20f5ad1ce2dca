#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvick {

/// What reading a session's files took, and what went amiss without stopping it.
struct AcquisitionReport {
  /// The messages that were still being written, and so were not indexed.
  std::vector<std::string> in_progress_messages;
  uint64_t records_parsed = 0;
  /// Includes `validation_bytes`.
  uint64_t bytes_read = 0;
  /// Read only to verify stored cursors.
  uint64_t validation_bytes = 0;
  /// Skipped because they passed the per-record ceiling.
  uint64_t oversized_records = 0;
  /// A stored cursor no longer matched its file, which was read again in full.
  bool source_rotated = false;
  /// A trailing message passed the holding ceiling and was indexed as it stood.
  bool in_progress_overflow = false;
  /// A file changed while it was read, so no cursor was recorded for it.
  bool rewritten_during_read = false;
};

/// Sums the counters, joins the flags, and lists the messages of `more` after those of `report`.
void merge_acquisition_report(AcquisitionReport& report, const AcquisitionReport& more);

}  // namespace zarvick
