/*
 * Runs the phases of the sources one after another on one store and tallies what completed and
 * what failed, then turns the tally into warnings and a result. An ordinary failure goes into the
 * tally and the loop moves on; a cancellation, a malformed store or one without room returns at
 * once, and the tally is lost. The phases share the context, and with it the sync state that each
 * success saves.
 */
#include "sweep/dispatch.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/number.h"
#include "base/output.h"
#include "base/scoped.h"
#include "base/text.h"
#include "ingest/sync_state.h"
#include "ingest/sync_upgrade.h"
#include "sql/connection.h"
#include "sweep/contention.h"
#include "sweep/hooks.h"

namespace zarvick {
namespace {

// The partition is stable, so both groups keep their table order: of A, B, C with rows from A and
// C, the order is B, A, C.
Result<std::vector<const SourceDescriptor*>> new_sources_first(SourceTable sources, sql::Connection& store) {
  const auto stored = TRY(store.all<std::string>("SELECT DISTINCT source FROM sessions"));
  std::vector ordered(sources.begin(), sources.end());
  std::ranges::stable_partition(ordered, [&](const auto* source) { return !contains(stored, source->source); });
  return ordered;
}

/// Answers whether the phase succeeded.
bool record_source_outcome(SweepOutcomes& outcomes, std::string_view name, Result<uint64_t> rows) {
  if (!rows) {
    outcomes.failures.push_back({std::string(name), std::move(rows.error())});
    return false;
  }
  ++outcomes.completed;
  // A sum too large for the type stays at its maximum instead of wrapping to a small number.
  outcomes.rows = saturating_add(outcomes.rows, *rows);
  return true;
}

Result<void> run_phase(const SweepPhase& phase, SweepContext& context, SweepOutcomes& outcomes) {
  if (!phase.phase.empty()) report_sweep_phase(phase.phase);
  TRY(check_sweep_cancelled());
  auto rows = phase.run(context);
  // A source may have passed over what SQLite said of the store, as the failure of one file.
  TRY(context.store.refuse_if_malformed());
  // No other source would find room in the store either.
  const bool ends_sweep = !rows && (rows.error().is(ErrorKind::Cancelled) || sql::finds_no_room(rows.error()));
  if (ends_sweep) return fail(std::move(rows.error()));
  if (record_source_outcome(outcomes, phase.outcome, std::move(rows))) context.state.save();
  return {};
}

// Several sources can fail on one database, which is diagnosed once, at its first failure.
void diagnose_busy_databases(const std::vector<SourceFailure>& failures, std::string_view store_path) {
  std::vector<std::string> diagnosed;
  for (const auto& failure : failures) {
    if (!failure.error.is(ErrorKind::Busy)) continue;
    auto database = contended_database(failure.error, store_path);
    if (contains(diagnosed, database)) continue;
    write_error_line(contention_diagnostics(database));
    diagnosed.push_back(std::move(database));
  }
}

}  // namespace

Result<SweepOutcomes> sweep_transcript_sources(SourceTable sources, SweepContext& context,
                                               const ChangedFiles& changed) {
  const auto ordered = TRY(new_sources_first(sources, context.store));
  SweepOutcomes outcomes;
  for (const auto* source : ordered) {
    const auto files = changed.find(source->source);
    // A source without an entry gets an empty filter, so the files of the source before it cannot
    // narrow its sweep.
    const ScopedValue filter(context.path_filter, files == changed.end() ? PathFilter() : PathFilter(files->second));
    const SweepHooks& hooks = sweep_hooks(source);
    take_over_sections(context.state, hooks.section_handovers);
    for (const auto& phase : hooks.phases) TRY(run_phase(phase, context, outcomes));
  }
  return outcomes;
}

Result<void> report_source_failures(const SweepOutcomes& outcomes, std::string_view store_path) {
  const size_t failed = outcomes.failures.size();
  if (failed == 0) return {};
  print_warning("zarvick: {} history source(s) failed; {} source(s) completed:", failed, outcomes.completed);
  for (const auto& failure : outcomes.failures) print_warning("  [{}] {}", failure.name, failure.error);
  diagnose_busy_databases(outcomes.failures, store_path);
  // `completed` includes phases the caller passed over as unchanged: 2 failures beside 5 such
  // phases only warn, while 2 beside none fail.
  if (outcomes.completed == 0) return fail("all {} history sources failed; no source made progress", failed);
  return {};
}

}  // namespace zarvick
