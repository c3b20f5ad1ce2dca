#include "providers/codex/hydrate.h"

#include "base/cancellation.h"
#include "base/sweep_control.h"
#include "hydrate/transcript_evidence.h"
#include "ingest/sweep_write.h"
#include "providers/codex/history.h"
#include "providers/codex/rollout/continuity.h"
#include "providers/codex/rollout/family.h"
#include "providers/codex/rollout/ingest.h"
#include "providers/codex/sqlite/catalog_owner.h"
#include "providers/codex/sqlite/discovery.h"
#include "providers/codex/sqlite/related.h"
#include "providers/codex/sqlite/write_capture.h"
#include "transcript/cursor_store.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view RELATED_INCOMPLETE = "Codex related thread search or acquisition was incomplete";

// --- Finding the session ---

Result<std::optional<std::string>> ask_databases_about(const HydrationTarget& target) {
  const auto pair = TRY(require_usable_pair(target.roots));
  if (!pair) return std::nullopt;
  return refresh_codex_sqlite_locator(*pair, target.request.session_id, *target.locator);
}

Result<std::string> refresh_locator_before_hydration(const HydrationTarget& target) {
  if (parse_sqlite_locator(*target.locator)) return *target.locator;
  const auto refreshed = ask_databases_about(target);
  if (refreshed) return refreshed->value_or(*target.locator);
  TRY(tolerate_sqlite_failure(refreshed.error(), "skipping SQLite locator refresh", target.request.session_id));
  return *target.locator;
}

Result<std::string> current_locator(const HydrationTarget& target) {
  const std::string locator = TRY(refresh_locator_before_hydration(target));
  const auto thread = parse_sqlite_locator(locator);
  if (!thread) return locator;
  if (thread->thread_id != target.request.session_id) {
    return fail("SESSION_SOURCE_MISMATCH: Codex SQLite thread identity changed");
  }
  return TRY(check_codex_sqlite_locator(target.roots, *thread)).value_or(locator);
}

// --- From a rollout ---

/// The rollouts that took over from their threads' captures.
struct TakenOver {
  SessionIds threads;
  /// The session's own, when it is one of them.
  std::optional<CodexRolloutMeta> own;
};

Result<CatalogEvidence> rollout_evidence(const HydrationTarget& target) {
  CatalogEvidence evidence = TRY(cursor_transcript_evidence(target));
  const std::string& path = evidence.transcript_path;
  if (const auto meta = read_codex_rollout_meta(path)) evidence.bytes_read += meta->head_bytes;
  if (!target.request.include_related) return evidence;

  if (!TRY(related_window_is_complete(path))) {
    evidence.source_stamp += "|codex-relationships-limited";
    evidence.related_incomplete = RELATED_INCOMPLETE;
  }
  const FamilyRollouts family = TRY(collect_codex_family_rollouts(target.store, path, target.request.session_id));
  evidence.bytes_read += family.bytes_read;
  for (const std::string& relative : family.paths) TRY(add_related_transcript(evidence, SOURCE, relative));
  return evidence;
}

Result<AcquisitionReport> hydrate_own_rollout(const HydrationAdapterContext& context, TakenOver& taken_over) {
  const std::string& path = context.evidence.transcript_path;
  const auto meta = read_codex_rollout_meta(path);
  if (!meta) return fail("SESSION_SOURCE_MISMATCH: Codex rollout has no session metadata");
  if (meta->session_id != context.request.session_id || meta->names_parent()) {
    return fail("SESSION_SOURCE_MISMATCH: Codex rollout identity does not match the selected root session");
  }
  auto read = TRY(fold_codex_rollout_file(context.store, path, *meta, context.checkpoint));
  if (read.took_over_capture) {
    taken_over.threads.insert(meta->session_id);
    taken_over.own = *meta;
  }
  TRY(write_rollout_session_row(context.store, path, *meta, read));
  read.report.bytes_read += meta->head_bytes + TRY(record_codex_continuity(context.store, path));
  return read.report;
}

/// A subagent's cursor is the one that the sweep uses too.
Result<AcquisitionReport> hydrate_subagent(const HydrationAdapterContext& context, const std::string& path,
                                           TakenOver& taken_over) {
  TRY(check_sweep_cancelled());
  const auto meta = read_codex_rollout_meta(path);
  if (!meta) return AcquisitionReport();
  TranscriptCursorState cursor;
  if (!context.reread_from_zero) cursor = TRY(load_parser_state(context.store, CursorLocator{SOURCE, path}));
  auto read = TRY(ingest_codex_rollout_file(context.store, path, *meta, std::move(cursor)));
  if (read.took_over_capture) taken_over.threads.insert(meta->session_id);
  AcquisitionReport report = std::move(read.report);
  TRY(file_under_parent(context.store, path, *meta));
  report.bytes_read += meta->head_bytes + TRY(record_codex_continuity(context.store, path));
  return report;
}

Result<AcquisitionReport> hydrate_subagents(const HydrationAdapterContext& context, TakenOver& taken_over) {
  const FamilyRollouts family =
      TRY(collect_codex_family_rollouts(context.store, context.evidence.transcript_path, context.request.session_id));
  AcquisitionReport report{.bytes_read = family.bytes_read};
  for (const std::string& path : family.paths) {
    merge_acquisition_report(report, TRY(hydrate_subagent(context, path, taken_over)));
  }
  return report;
}

/// What the databases hold of the threads that they find behind their rollouts.
struct BehindThreads {
  std::string state_path;
  std::vector<Capture> captures;
};

/// All are read before any is written; without databases there are none.
Result<BehindThreads> capture_behind_threads(const ProviderRoots& roots, const SessionIds& ids) {
  BehindThreads behind;
  const auto pair = TRY(require_usable_pair(roots));
  if (!pair) return behind;
  behind.state_path = pair->state_path;
  for (const Thread& thread : TRY(list_incomplete_threads(*pair, ids))) {
    behind.captures.push_back(TRY(capture_codex_sqlite_thread(pair->roots, {pair->state_path, thread.id})));
  }
  return behind;
}

Result<void> write_behind_threads(sql::Connection& store, const BehindThreads& behind) {
  for (const Capture& capture : behind.captures) {
    const CatalogOwnerScope owner(capture.thread);
    TRY(write_codex_sqlite_capture(store, capture, behind.state_path, true));
  }
  return {};
}

/// A rollout that reaches the offset of its thread's capture takes over from it, whatever path the databases name for
/// it. Looking there, they may still find the thread behind; a sync then captures it again and gives the prompts that
/// went with the capture their project and branch, and so does a hydration, which so leaves the rows that a sync would.
Result<void> capture_again_where_behind(const HydrationAdapterContext& context, const TakenOver& taken_over) {
  if (taken_over.threads.empty()) return {};
  const auto behind = capture_behind_threads(context.roots, taken_over.threads);
  TRY(behind ? write_behind_threads(context.store, *behind)
             : tolerate_sqlite_failure(behind.error(), "skipping SQLite capture", context.request.session_id));
  const auto& own = taken_over.own;
  if (own) TRY(backfill_codex_session(context.store, own->session_id, own->cwd, own->git_branch));
  return {};
}

Result<AcquisitionReport> hydrate_rollouts(const HydrationAdapterContext& context) {
  const std::string& path = context.evidence.transcript_path;
  // A host that sets the flag hydrates session after session, and is spared the pending evidence of all the others.
  std::optional<ContinuityScope> scope;
  if (thread_sweep_control().sweep_thread_flag.value_or(false)) {
    scope = TRY(begin_continuity_scope(context.store, SOURCE, path));
  }

  TakenOver taken_over;
  AcquisitionReport report = TRY(hydrate_own_rollout(context, taken_over));
  if (context.request.include_related) merge_acquisition_report(report, TRY(hydrate_subagents(context, taken_over)));
  TRY(capture_again_where_behind(context, taken_over));
  TRY(scope ? reconcile_continuity_scope(context.store, CONTINUITY, path, *scope)
            : reconcile_pending_continuity(context.store, CONTINUITY));
  return report;
}

// --- From the databases ---

Result<void> hydrate_related_rollout(sql::Connection& store, const RelatedRollout& rollout) {
  const auto meta = read_codex_rollout_meta(rollout.path);
  if (!meta) return fail("Codex related rollout has no metadata");
  if (meta->session_id != rollout.id) return fail("SESSION_SOURCE_MISMATCH: Codex related rollout identity changed");
  const auto read = TRY(ingest_codex_rollout_file(store, rollout.path, *meta, {}));
  return meta->names_parent() ? file_under_parent(store, rollout.path, *meta)
                              : write_rollout_session_row(store, rollout.path, *meta, read);
}

/// A parent's edges are written before its children are.
Result<void> mark_codex_children_with_events(sql::Connection& store, std::string_view parent_id) {
  return store.execute(
      "UPDATE session_relationships SET child_has_events = 1 "
      "WHERE source = 'codex' AND parent_session_id = ? AND child_has_events = 0 "
      "AND EXISTS (SELECT 1 FROM session_events WHERE source = 'codex' AND session_id = child_session_id)",
      parent_id);
}

Result<AcquisitionReport> hydrate_codex_sqlite_capture(const HydrationAdapterContext& context, const Capture& capture,
                                                       std::string_view state_path) {
  sql::Connection& store = context.store;
  TRY(write_codex_sqlite_capture(store, capture, state_path, context.request.include_related));
  for (const Capture& relative : capture.related) TRY(write_codex_sqlite_capture(store, relative, state_path, true));
  for (const RelatedRollout& rollout : capture.related_rollouts) TRY(hydrate_related_rollout(store, rollout));
  TRY(mark_codex_children_with_events(store, capture.thread.id));
  return AcquisitionReport{.records_parsed = context.evidence.records_hint};
}

}  // namespace

Result<CatalogEvidence> Hydrator::acquire_catalog_evidence(const HydrationTarget& listed) {
  if (!listed.locator) return rollout_evidence(listed);
  HydrationTarget target = listed;
  target.locator = TRY(current_locator(listed));
  const auto thread = parse_sqlite_locator(*target.locator);
  CatalogEvidence evidence = TRY(thread ? capture_evidence(target, *thread) : rollout_evidence(target));
  if (target.locator != listed.locator) evidence.moved_locator = target.locator;
  return evidence;
}

Result<CatalogEvidence> Hydrator::capture_evidence(const HydrationTarget& target, SqliteLocator locator) {
  state_path_ = locator.state_path;
  Capture& capture = capture_.emplace(TRY(capture_codex_sqlite_thread(target.roots, locator)));
  if (target.request.include_related) TRY(capture_related_threads(target.roots, state_path_, capture));
  return CatalogEvidence{.source_stamp = "codex-sqlite-v2:" + json::fingerprint(json::to_value(capture)),
                         .transcript_path = *target.locator,
                         .records_hint = capture.record_count(),
                         .related_incomplete = capture.related_incomplete ? owned(RELATED_INCOMPLETE) : std::nullopt};
}

Result<AdapterOutput> Hydrator::write(const HydrationAdapterContext& context) {
  auto unit = TRY(SweepWriteTransaction::begin(context.store));
  auto report =
      TRY(capture_ ? hydrate_codex_sqlite_capture(context, *capture_, state_path_) : hydrate_rollouts(context));
  TRY(unit.commit());
  return AdapterOutput{.report = std::move(report)};
}

}  // namespace zarvick::codex
