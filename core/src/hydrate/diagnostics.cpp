/*
 * Turns the flags and counts of an acquisition report into diagnostics that a caller can show.
 * Each condition is tested on its own, so one report can yield several entries, always in the
 * order of the tests, and a report with nothing amiss yields an empty list.
 */
#include "hydrate/diagnostics.h"

#include "base/text.h"
#include "transcript/line_reader.h"

namespace zarvick {

HydrationDiagnostics build_report_diagnostics(const AcquisitionReport& report, uint64_t source_bytes) {
  HydrationDiagnostics diagnostics;
  if (report.source_rotated) {
    diagnostics.push_back({.code = "HYDRATION_SOURCE_ROTATED",
                           .message = "a provider transcript no longer matches the cursor recorded for it (replaced, "
                                      "truncated, or rewritten in place); it was re-read in full",
                           .source_bytes = source_bytes,
                           .records_parsed = report.records_parsed});
  }
  // Independent of the rotation above: a file can fail to match its old cursor and also change
  // during the new read, which gives both entries.
  if (report.rewritten_during_read) {
    diagnostics.push_back({.code = "HYDRATION_SOURCE_REWRITTEN",
                           .message = "a provider transcript was rewritten while this pass was reading it; no cursor "
                                      "was recorded for it and the next pass reads it again",
                           .source_bytes = source_bytes,
                           .records_parsed = report.records_parsed});
  }
  // Here records_parsed holds the number of messages held back, not the records of the whole read:
  // two unfinished messages give 2, whatever the report's own count is.
  if (const auto& messages = report.in_progress_messages; !messages.empty()) {
    diagnostics.push_back({.code = "HYDRATION_IN_PROGRESS_MESSAGES",
                           .message = fmt::format("{} message(s) were still being written and were not indexed: {}",
                                                  messages.size(), join(messages, ", ")),
                           .records_parsed = messages.size()});
  }
  // As above, the count is that of the affected records, here the skipped ones, and source_bytes
  // keeps its default.
  if (report.oversized_records > 0) {
    diagnostics.push_back(
        {.code = "HYDRATION_OVERSIZED_RECORDS",
         .message = fmt::format("{} record(s) passed the {} byte per-record ceiling and were skipped; a record that "
                                "large is evidence of corruption rather than of an unusually long turn",
                                report.oversized_records, MAX_TRANSCRIPT_LINE),
         .records_parsed = report.oversized_records});
  }
  // The report has only a flag for this case, so the entry carries no counts.
  if (report.in_progress_overflow) {
    diagnostics.push_back({.code = "HYDRATION_IN_PROGRESS_OVERFLOW",
                           .message =
                               "a transcript's trailing message passed the holding ceiling before a record "
                               "followed it; it was indexed as it stood so the reader could keep making progress"});
  }
  return diagnostics;
}

}  // namespace zarvick
