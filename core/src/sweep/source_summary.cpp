/*
 * Closes a source's sweep: reports its tallies, then decides whether its errors fail it.
 */
#include "sweep/source_summary.h"

#include "base/output.h"

namespace zarvick {

Result<uint64_t> finish_source_summary(const SourceSweepSummary& summary, std::string_view label,
                                       std::string_view session_noun, std::string_view unit_noun) {
  if (summary.changed != 0) {
    const auto errors = summary.errors == 0 ? std::string() : fmt::format(" ({} errors)", summary.errors);
    print_progress("  [{}] +{} rows from {} sessions{}", label, summary.rows, summary.sessions, errors);
  }
  // Unchanged sessions count as indexed, so 3 errors beside 1 unchanged session still answer the
  // rows, while 3 errors with nothing indexed fail.
  if (summary.errors != 0 && summary.indexed == 0) {
    return fail("{} {} could not be read and none were indexed; the unreadable {} are named above", summary.errors,
                session_noun, unit_noun);
  }
  return summary.rows;
}

}  // namespace zarvick
