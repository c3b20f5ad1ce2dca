/*
 * Folds one report into another in place, so that several can be gathered into one by repeated
 * calls; a flag once set stays set, and messages that occur in both are listed twice.
 */
#include "source/acquisition_report.h"

namespace zarvick {

void merge_acquisition_report(AcquisitionReport& report, const AcquisitionReport& more) {
  auto& messages = report.in_progress_messages;
  messages.insert(messages.end(), more.in_progress_messages.begin(), more.in_progress_messages.end());
  report.records_parsed += more.records_parsed;
  report.bytes_read += more.bytes_read;
  report.validation_bytes += more.validation_bytes;
  report.oversized_records += more.oversized_records;
  report.source_rotated |= more.source_rotated;
  report.in_progress_overflow |= more.in_progress_overflow;
  report.rewritten_during_read |= more.rewritten_during_read;
}

}  // namespace zarvick
