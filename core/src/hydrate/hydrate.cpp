/*
 * Brings the stored data of one session up to date with its source. The entry point validates the
 * request, opens the existing store, locates the session and hands it to a Hydration object, which
 * drives the source's adapter. That object captures evidence first and answers from the stored
 * checkpoint if nothing has changed; otherwise it lets the adapter write inside one transaction,
 * together with the checkpoints and the project key. The steps share the evidence and the previous
 * checkpoint, both filled by the capture, so that must run first. The summary finally becomes the
 * result.
 */
#include "hydrate/hydrate.h"

#include "base/cancellation.h"
#include "base/text.h"
#include "base/time.h"
#include "hydrate/checkpoint.h"
#include "hydrate/diagnostics.h"
#include "hydrate/locate.h"
#include "hydrate/resume.h"
#include "observations/checkpoint.h"
#include "project_identity/project_key.h"
#include "project_identity/session_keys.h"
#include "source/remote.h"
#include "source/table.h"
#include "sql/transaction.h"
#include "store/open.h"
#include "transcript/cold_read.h"
#include "transcript/cursor_state.h"
#include "transcript/cursor_store.h"

namespace zarvick {
namespace {

/// Takes one located session through its adapter's steps.
class Hydration {
 public:
  Hydration(HydrateAdapter& adapter, HydrationTarget target, LocatedSession located)
      : adapter_(adapter), target_(std::move(target)), located_(std::move(located)) {}

  // The order matters: capture fills the evidence and the previous checkpoint that the later steps
  // read, prepare_write runs before the transaction opens, and after_commit runs only once the
  // rows are committed.
  Result<HydrationSummary> hydrate_session_core(std::string_view database_path) {
    TRY(capture());
    if (TRY(is_unchanged())) return answer_unchanged_hydration();
    TRY(adapter_.prepare_write(target_, evidence_));
    AdapterOutput output = TRY(hydrate_in_transaction());
    TRY(adapter_.after_commit(database_path));
    // previous_ still holds the checkpoint from before this write, so it tells a first read from a
    // later one. A checkpoint without a source stamp does not count as an earlier read.
    const bool was_read_before = previous_ && previous_->source_stamp;
    return summarize(was_read_before ? HydrationStatus::Updated : HydrationStatus::Hydrated, std::move(output));
  }

 private:
  sql::Connection& store() const { return target_.store; }
  SessionKey session() const { return target_.request.session(); }

  Result<void> capture() {
    evidence_ = TRY(adapter_.acquire_catalog_evidence(target_));
    // The new locator goes into the target for the adapter's later steps and into the observation,
    // so that record stores the new place and not the old one.
    if (evidence_.moved_locator) {
      target_.locator = evidence_.moved_locator;
      if (located_.observation) located_.observation->raw_locator = evidence_.moved_locator;
    }
    previous_ = TRY(load_observation_checkpoint(store(), builtin_observation_key(session())));
    return {};
  }

  bool was_read_by_this_parser() const { return previous_ && previous_->parser_version == HYDRATION_PARSER_VERSION; }

  Result<bool> is_unchanged() {
    // The order of the tests protects the dereferences: was_read_by_this_parser is false when
    // there is no previous checkpoint, and the comparisons after it are then skipped. A request
    // that differs only in include_related is not the same read.
    const bool same_read = located_.fully_read && located_.last_written_by_hydration && was_read_by_this_parser() &&
                           previous_->source_stamp == evidence_.source_stamp &&
                           previous_->include_related == target_.request.include_related;
    if (!same_read) return false;
    // Matching stamps are not enough; the transcripts themselves are checked too. This comes last
    // because it may read files, which the stored values above can often make needless.
    const UnchangedCheck check = TRY(verify_unchanged_transcripts(adapter_, target_, evidence_));
    // These bytes count even if the check finds a change, so the summary of the full run that
    // follows includes them.
    evidence_.bytes_read += check.bytes_read;
    return check.unchanged;
  }

  Result<HydrationSummary> answer_unchanged_hydration() {
    StoredHydration stored = TRY(load_stored_hydration(store(), session()));
    // Absent diagnostics, unlike an empty list, mean that the stored ones could not be used.
    if (!stored.diagnostics) stored.diagnostics = TRY(adapter_.recompute_diagnostics(target_));
    HydrationSummary summary = summarize(HydrationStatus::Unchanged, {.diagnostics = std::move(*stored.diagnostics)});
    // summarize takes the count from the report, which is empty here because nothing was parsed,
    // so the count of the stored read replaces it.
    summary.records_parsed = stored.records_parsed;
    return summary;
  }

  Result<AdapterOutput> hydrate_in_transaction() {
    // Checked before the write lock is requested, so a cancelled sweep does not wait for it.
    TRY(check_sweep_cancelled());
    // An immediate transaction takes SQLite's write lock at the start, so no other connection can
    // change the parser state between its loading here and the commit.
    auto transaction = TRY(sql::Transaction::immediate(store()));
    // A changed source stamp alone does not prevent resuming. If the stamp goes from s1 to s2
    // under the same parser version and the normalizer is not stale, is_unchanged is false but
    // resume is true, and the adapter continues from the stored state. Otherwise it gets an empty
    // state and rereads from zero.
    const bool resume = located_.last_written_by_hydration && was_read_by_this_parser() &&
                        !normalizer_version_is_stale(target_.source, previous_->source_stamp);
    TranscriptCursorState checkpoint = resume ? TRY(load_checkpoint_to_resume()) : TranscriptCursorState();
    AdapterOutput output = TRY(adapter_.write({.store = store(),
                                               .request = target_.request,
                                               .roots = target_.roots,
                                               .evidence = evidence_,
                                               .checkpoint = checkpoint,
                                               .reread_from_zero = !resume}));
    // Must follow the adapter's write, since the checkpoints take the time of the last event from
    // the rows it has just stored.
    TRY(record(output, checkpoint));
    TRY(recompute_session_project_key(store(), session()));
    // The last point at which a cancellation can still prevent the commit.
    TRY(check_sweep_cancelled());
    TRY(transaction.commit());
    return output;
  }

  Result<TranscriptCursorState> load_checkpoint_to_resume() {
    TranscriptCursorState state = TRY(load_parser_state(store(), CursorCheckpoint{session()}));
    // The stored state is compared with the transcript only when the evidence says it is read by
    // cursor and no hook snapshot was supplied.
    if (evidence_.read_by_cursor && !target_.hook_snapshot)
      TRY(discard_state_if_rewritten(state, evidence_.transcript_path));
    return state;
  }

  Result<void> record(const AdapterOutput& output, const TranscriptCursorState& checkpoint) {
    const HydrationOutcome outcome{.source_stamp = evidence_.source_stamp,
                                   .source_bytes = evidence_.source_bytes,
                                   .records_parsed = output.report.records_parsed,
                                   .checkpoint = &checkpoint,
                                   .include_related = target_.request.include_related};
    // Only the adapter's own diagnostics are stored. Those built from the report and the evidence
    // are appended later by summarize, so an unchanged answer, which passes the stored ones
    // through summarize again, does not list the evidence's twice.
    TRY(record_session_hydration(store(), session(), outcome, output.diagnostics));
    // A session located without an observation gets a default one, made from the locator that
    // capture may have replaced.
    if (!located_.observation)
      located_.observation = TRY(default_hydration_observation(store(), session(), target_.locator));
    return record_hydration_observation(store(), *located_.observation, outcome);
  }

  HydrationSummary summarize(HydrationStatus status, AdapterOutput output) const {
    auto& [report, diagnostics] = output;
    // A rewrite noticed during the capture counts like one noticed during the adapter's read. The
    // flag must be merged before the report is turned into diagnostics.
    report.rewritten_during_read |= evidence_.rewritten_during_capture;
    append_diagnostics(diagnostics, build_report_diagnostics(report, evidence_.source_bytes));
    append_diagnostics(diagnostics, evidence_.diagnostics);
    return {.status = status,
            .source_stamp = evidence_.source_stamp,
            .source_bytes = evidence_.source_bytes,
            .records_parsed = report.records_parsed,
            .bytes_read = evidence_.bytes_read + report.bytes_read,
            .diagnostics = std::move(diagnostics),
            .related_incomplete = evidence_.related_incomplete};
  }

  HydrateAdapter& adapter_;
  HydrationTarget target_;
  LocatedSession located_;
  CatalogEvidence evidence_;
  std::optional<ObservationCheckpoint> previous_;
};

/// Answers the request's source.
Result<const SourceDescriptor*> validate_hydrate_request(SourceTable sources, const HydrationRequest& request) {
  // The blank id is refused before the source is looked up, so a request with both faults reports
  // the session id.
  if (is_blank(request.session_id)) return fail("INVALID_ARGUMENT: sessionId must not be empty");
  if (const SourceDescriptor* source = find_source_descriptor(sources, request.source)) return source;
  return fail("INVALID_ARGUMENT: unsupported catalog source '{}'", request.source);
}

/// The request's source, if it can be hydrated here.
Result<const SourceDescriptor*> require_hydration_connector(SourceTable sources, const HydrationRequest& request) {
  TRY(check_sweep_cancelled());
  const SourceDescriptor* source = TRY(validate_hydrate_request(sources, request));
  // Tested after the source is known to be supported and before its connector is, so a remote
  // request gets the remote refusal even for a source that cannot be hydrated at all.
  if (request.scope == DiscoveryScope::Remote)
    return fail("CONNECTOR_NOT_CONFIGURED: {}", refuse_remote_session(sources, "hydration", {}));
  if (!source->hydrate) return fail("HYDRATION_UNSUPPORTED: {} targeted hydration is unavailable", request.source);
  return source;
}

}  // namespace

Result<HydrationResult> hydrate_session_locked(SourceTable sources, std::string_view database_path,
                                               const HydrationRequest& request, const ProviderRoots& roots,
                                               const HookSnapshot* hook_snapshot) {
  // Both scope objects live until this function returns, so they cover the locating, the hydration
  // and the building of the result.
  const GitLookupScope git_lookups;
  const SourceDescriptor& source = *TRY(require_hydration_connector(sources, request));
  const ColdReadScope cold_reads(ColdReadScope::Hydration);
  const int64_t started_ms = monotonic_time_ms();
  // Without a store there is no catalog to find the session in, and a hydration that fails leaves nothing behind.
  auto existing = TRY(open_existing_store(database_path));
  if (!existing) return fail("{}", SESSION_NOT_IN_CATALOG);
  sql::Connection& store = *existing;

  // The adapter must outlive the Hydration object, which keeps only a reference to it.
  const auto adapter = source.hydrate();
  const auto located = TRY(locate_session_for_hydration(store, request.session(), adapter->is_located_by_store_path()));
  const HydrationTarget target{source, request, roots, store, located.locator, hook_snapshot};
  HydrationSummary summary = TRY(Hydration(*adapter, target, located).hydrate_session_core(database_path));
  // Set here because summarize does not know when the request began, and the start includes
  // opening the store and locating the session.
  summary.started_ms = started_ms;
  return build_hydration_result(store, sources, request, summary);
}

Result<HydrationResult> hydrate_session_default_home(SourceTable sources, std::string_view database_path,
                                                     const HydrationRequest& request) {
  return hydrate_session_locked(sources, database_path, request, default_provider_roots(sources));
}

}  // namespace zarvick
