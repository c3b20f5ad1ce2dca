/*
 * Rewrites one session in three steps that share log_. The first gathers a stamp, a size and a
 * record count from the files, prepare_write loads the log and checks that it belongs to the
 * requested session, and write stores it and turns the counts into caveats. write dereferences the
 * transcript without a test, so it may only follow a prepare_write that succeeded.
 */
#include "providers/muse/hydrate.h"

#include "base/file.h"
#include "base/number.h"
#include "hydrate/transcript_evidence.h"
#include "providers/kit/caveats.h"
#include "providers/muse/capture.h"
#include "providers/muse/roots.h"
#include "transcript/read.h"

namespace zarvick::muse {
namespace {

// The counts of events come from the capture, but unparsed lines come from the transcript passed
// in, which write takes from the top log alone.
HydrationDiagnostics diagnose(const Transcript& transcript, const Capture& capture) {
  const WriteSummary& written = capture.written;
  kit::Caveats caveats;
  caveats.add_count(written.encrypted_reasoning, "MUSE_REASONING_ENCRYPTED",
                    "{} reasoning record(s) carried only an encrypted trace; each is recorded as an "
                    "encrypted_reasoning marker rather than as thinking text");
  caveats.add_count(written.unattached_usage_steps, "MUSE_USAGE_UNATTACHED",
                    "{} model step(s) reported usage but committed no assistant record in the same run to carry it; "
                    "that usage is not stored on any event");
  // With 3 spawn calls and 2 spawned children the caveat reads 3 and then 2, so the arguments must
  // keep this order. Equal counts add nothing.
  caveats.add_if(capture.spawned_children < written.spawn_calls, "MUSE_SUBAGENT_LOG_MISSING",
                 "{} subagent_spawn call(s) but {} subagent log(s) beside the session; a spawn with no log is visible "
                 "as a tool call and has no child to link",
                 written.spawn_calls, capture.spawned_children);
  caveats.add_count(
      capture.unidentified_logs, "MUSE_SUBAGENT_LOG_UNIDENTIFIED",
      "{} subagent log(s) carried no session metadata, so there is no child session id to link them under");
  caveats.add_count(written.results_without_outcome, "MUSE_TOOL_OUTCOME_MISSING",
                    "{} tool result(s) had no tool_batch.effect.terminal record for their call; their status is "
                    "unknown rather than assumed");
  caveats.add_count(transcript.unparsed_lines, "MUSE_LINES_UNPARSED",
                    "{} complete line(s) of session.jsonl were not JSON records and were skipped; a live session's "
                    "unterminated last line is not counted, it is read once Muse finishes it");
  return caveats.list;
}

// Sums the tree by recursion. A log whose subagents were not looked for counts by itself, and a
// sum too large for the type stays at its maximum.
uint64_t length_of_logs(const Log& log) {
  uint64_t length = reported_length(log.path);
  if (!log.subagents) return length;
  for (const Log& child : *log.subagents) length = saturating_add(length, length_of_logs(child));
  return length;
}

}  // namespace

Result<CatalogEvidence> Hydrator::acquire_catalog_evidence(const HydrationTarget& target) {
  if (!target.request.include_related) return whole_transcript_evidence(target);
  CatalogEvidence evidence{.transcript_path = TRY(require_transcript_locator(target))};
  // Stamped before the files are counted, so that a log that changes meanwhile no longer matches
  // its stamp.
  evidence.source_stamp = TRY(muse_session_files_stamp(evidence.transcript_path));
  for (const std::string& path : TRY(list_muse_session_files(evidence.transcript_path))) {
    evidence.source_bytes = saturating_add(evidence.source_bytes, TRY(stat_path(path)).size);
    // Bad UTF-8 is replaced here as it is when the log is read, so such a line does not make the
    // count fail. write later reports this number as the records parsed.
    evidence.records_hint += TRY(count_jsonl_records(path, InvalidUtf8::IsReplaced));
  }
  return evidence;
}

// Loads subagents only when related sessions are asked for, the same condition that chose the
// evidence. A log with another identity is refused here, before write can store its events under
// the wrong session.
Result<void> Hydrator::prepare_write(const HydrationTarget& target, CatalogEvidence& evidence) {
  const std::string& path = evidence.transcript_path;
  log_ = TRY(target.request.include_related ? read_muse_session(path) : read_muse_transcript(path));
  // Must come before the comparison, which needs a transcript to take the key from.
  if (!log_.transcript) return fail("SESSION_SOURCE_MISMATCH: Muse Code transcript has no session metadata");
  if (log_.transcript->key() == target.request.session()) return {};
  return fail("SESSION_SOURCE_MISMATCH: Muse Code transcript identity does not match the catalog row");
}

Result<AdapterOutput> Hydrator::write(const HydrationAdapterContext& context) {
  const Capture capture = TRY(capture_muse_session(context.store, log_));
  return AdapterOutput{.report = {.records_parsed = context.evidence.records_hint, .bytes_read = length_of_logs(log_)},
                       .diagnostics = diagnose(*log_.transcript, capture)};
}

}  // namespace zarvick::muse
