#include "sweep/driver.h"

#include <algorithm>
#include <ranges>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/output.h"
#include "base/path.h"
#include "base/text.h"
#include "discover/run.h"
#include "ingest/sync_state.h"
#include "ingest/sync_state_file.h"
#include "ingest/sync_upgrade.h"
#include "project_identity/project_key.h"
#include "project_identity/refresh.h"
#include "session_usage/summary.h"
#include "source/table.h"
#include "store/open.h"
#include "store/statistics.h"
#include "sweep/dispatch.h"
#include "sweep/evidence_summary.h"
#include "sweep/fingerprint.h"
#include "sweep/free_space.h"
#include "sweep/hooks.h"
#include "sweep/marker.h"
#include "sweep/swept_inventory.h"
#include "sweep/wal_checkpoint.h"
#include "transcript/cold_read.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

constexpr uint64_t WAL_TRUNCATE_THRESHOLD = 4 * MEBIBYTE;

// --- Before the sources ---

std::vector<std::unique_ptr<Guard>> begin_source_scopes(SourceTable sources) {
  std::vector<std::unique_ptr<Guard>> scopes;
  for (const auto* source : sources) {
    if (const auto begin = sweep_hooks(source).begin_sweep) scopes.push_back(begin());
  }
  return scopes;
}

/// A sweep commits once for each file, and those commits keep touching the same index pages: 32 MiB of cache holds
/// them, and a checkpoint every 10,000 pages in place of 1,000 copies each of them far less often.
Result<void> tune_for_many_commits(sql::Connection& store) {
  return store.execute_script("PRAGMA cache_size = -32768; PRAGMA wal_autocheckpoint = 10000");
}

void mention_missing_roots(SourceTable sources, const Home& home) {
  for (const auto* source : sources) {
    const auto variable = sweep_hooks(source).root_variable;
    const auto root = variable.empty() ? std::nullopt : home.env_path(variable);
    if (root && !path_exists(*root)) print_progress("  [{}] configured root not found: {} (skipped)", variable, *root);
  }
}

/// When the database's path is a link, the sync state can lie on another volume than the database. A store that is
/// new starts from an empty state; one that existed may take over the state that its directory once shared.
Result<SyncState> prepare_sync_state(SourceTable sources, sql::Connection& store, std::string_view database_path,
                                     bool store_existed) {
  std::string path = sync_state_path(database_path);
  remove_stale_sync_state_temps(path);
  TRY(require_free_space(database_path));
  TRY(require_free_space(non_empty(parent_path(path)).value_or(".")));
  StateOwner owner{.store = &store, .database_path = std::string(database_path)};
  if (store_existed && !path_exists(path)) {
    if (auto shared = read_unnamed_sync_state(owner)) {
      auto state = SyncState::load_adopting(std::move(path), sources, std::move(owner), std::move(*shared));
      state.save();
      retire_unnamed_sync_state(database_path);
      return state;
    }
  }
  return SyncState::load(std::move(path), sources, std::move(owner));
}

std::optional<SourceFingerprint> take_fingerprint(SourceTable sources, const ProviderContext& context,
                                                  const Connectors& connectors) {
  auto fingerprint = catalog_source_fingerprint(sources, context, connectors);
  if (!fingerprint) print_progress("  [sync] source fingerprint unavailable: {}", fingerprint.error());
  return ok(std::move(fingerprint));
}

bool has_pending_work(const SourceDescriptor* source, const SyncState& state) {
  const SweepHooks& hooks = sweep_hooks(source);
  return (hooks.has_pending_work && hooks.has_pending_work(state)) || has_open_handover(state, hooks.section_handovers);
}

bool has_pending_work(SourceTable sources, const SyncState& state) {
  return std::ranges::any_of(sources, [&](const auto* source) { return has_pending_work(source, state); });
}

std::optional<RepairPlan> plan_evidence_repair(DestinationMarker& marker) {
  auto plan = marker.plan_destination_repair();
  if (!plan) {
    print_progress("  [sync] could not name the sessions to repair: {}", plan.error());
  } else if (plan->scope.all) {
    print_progress("  [sync] destination marker unreadable; repairing all replayable sessions");
  } else if (const size_t lost = plan->scope.sessions.size(); lost != 0) {
    print_progress("  [sync] {} session(s) lost evidence since the last sweep; repairing", lost);
  }
  return ok(std::move(plan));
}

// --- After the sources ---

void refresh_project_identities_or_warn(SweepContext& sweep) {
  const auto refreshed = refresh_project_identities(sweep.store);
  if (refreshed) return;
  sweep.problems.add();  // Or the next sync, finding no file changed, would not retry.
  print_warning(
      "zarvick: could not refresh canonical project identity: {} (project keys stay as they were; the next sync "
      "retries)",
      refreshed.error());
}

/// Connectors that discover under one path filter.
struct DiscoveryGroup {
  Connectors connectors;
  PathFilter filter;
};

/// The connectors of the sources without changed files together, and each of the others alone, under its filter.
std::vector<DiscoveryGroup> group_by_filter(Connectors connectors, const ChangedFiles& changed) {
  std::vector<DiscoveryGroup> groups(1);
  for (auto& connector : connectors) {
    const auto files = changed.find(connector->source_name());
    DiscoveryGroup& group = files == changed.end() ? groups.front() : groups.emplace_back(Connectors{}, files->second);
    group.connectors.push_back(std::move(connector));
  }
  std::erase_if(groups, [](const DiscoveryGroup& group) { return group.connectors.empty(); });
  return groups;
}

/// Discovers the sessions of these connectors. When connectors were passed over, or ran in another group, those found
/// what they should, so the run has not failed as a whole even if every one of a group did.
Result<DiscoveryReport> discover_sessions(SourceTable sources, Connectors connectors, const ChangedFiles& changed,
                                          const SweepContext& sweep, bool passed_over_some) {
  DiscoveryReport whole;
  std::optional<DiscoveryError> first_failure;
  size_t failed = 0;
  const auto groups = group_by_filter(std::move(connectors), changed);
  for (const DiscoveryGroup& group : groups) {
    const ProviderContext context{.roots = sweep.roots, .store = sweep.store, .path_filter = group.filter};
    auto report = discovery_run(sources, context, {}, group.connectors, DiscoveryForm::Sync);
    if (!report && !report.error().all_providers_failed) return fail(std::move(report.error()));
    auto& summary = report ? report->summary : report.error().all_providers_failed->summary;
    std::ranges::move(summary.diagnostics, std::back_inserter(whole.summary.diagnostics));
    if (report) {
      whole.refused_identities += report->refused_identities;
    } else {
      ++failed;
      if (!first_failure) first_failure = std::move(report.error());
    }
  }
  if (failed != 0 && failed == groups.size() && !passed_over_some) return fail(std::move(*first_failure));
  return whole;
}

Result<void> run_discovery_phase(SourceTable sources, Connectors connectors, const ChangedFiles& changed,
                                 SweepContext& sweep, bool passed_over_some) {
  report_sweep_phase("catalog");
  TRY(check_sweep_cancelled());
  const auto report = TRY(discover_sessions(sources, std::move(connectors), changed, sweep, passed_over_some));
  TRY(check_sweep_cancelled());

  refresh_project_identities_or_warn(sweep);
  for (const auto& diagnostic : report.summary.diagnostics) {
    print_progress("  [discovery] {} not read: {}", diagnostic.locator.value_or(diagnostic.source), diagnostic.error);
  }
  // A file whose session id is refused says so until it changes: the next sync could do no better, and may skip.
  sweep.problems.add(report.summary.diagnostics.size() - report.refused_identities);
  return {};
}

void tidy_store(sql::Connection& store, std::string_view database_path) {
  if (const auto optimized = optimize_store(store); !optimized) {
    print_progress("  [sync] planner statistics not refreshed: {}", optimized.error());
  }
  const uint64_t wal_size = checkpoint_wal(store, database_path, WAL_TRUNCATE_THRESHOLD).wal_size;
  if (wal_size <= LARGE_WAL_SIZE) return;
  print_warning(
      "zarvick: WAL is {} after checkpointing -- a long-lived reader is pinning an old snapshot; run `zarvick doctor`",
      format_byte_size(wal_size));
}

/// A failure costs only speed: a session without a kept usage summary has it computed at each read.
void keep_usage_summaries(SourceTable sources, sql::Connection& store) {
  if (const auto kept = keep_missing_usage_summaries(store, sources); !kept)
    print_progress("  [sync] could not keep the sessions' usage summaries: {}", kept.error());
}

Result<void> print_history_total(sql::Connection& store) {
  if (sync_output_is_quiet()) return {};
  print_progress("  Total: {} entries", TRY(store.one<int64_t>("SELECT COUNT(*) FROM history")));
  return {};
}

uint64_t count_phases(SourceTable sources) {
  uint64_t phases = 0;
  for (const auto* source : sources) phases += sweep_hooks(source).phases.size();
  return phases;
}

/// The sources that own these sessions, in table order.
std::vector<const SourceDescriptor*> owners_of(SourceTable sources, const SessionSet& sessions) {
  std::vector<const SourceDescriptor*> owners;
  for (const auto* source : sources) {
    const auto owns = [&](const SessionIdentity& session) { return session.source == source->source; };
    if (std::ranges::any_of(sessions, owns)) owners.push_back(source);
  }
  return owners;
}

/// One sweep, from the moment its sync state is loaded.
struct Sweep {
  SourceTable sources;
  sql::Connection& store;
  std::string_view database_path;
  const ProviderRoots& roots;
  SyncState state;
  Connectors connectors = builtin_source_connectors(sources);
  DestinationMarker marker{sources, store, state};
  std::optional<SourceFingerprint> fingerprint =
      take_fingerprint(sources, {.roots = roots, .store = store}, connectors);
  /// The record of the inventory that the last clean sweep saved, read once it is needed.
  std::optional<std::optional<SweptInventory>> saved_inventory;
  /// The sources with a file dated past the look that no sync has seen unchanged since the last clean sweep.
  std::vector<std::string_view> sources_deciding_files_ahead = sources_with_files_ahead_unseen();
  /// What reading the sources leaves to `finish`.
  RepairPlan plan;
  SweepProblems problems;
  bool clean = false;

  bool has_nothing_to_do() {
    return fingerprint && !has_pending_work(sources, state) && marker.is_current(fingerprint->text) &&
           sources_deciding_files_ahead.empty();
  }

  const SweptInventory* last_swept_inventory() {
    if (!saved_inventory) saved_inventory = read_swept_inventory(swept_inventory_path(database_path));
    return *saved_inventory ? &**saved_inventory : nullptr;
  }

  /// What the last clean sweep recorded of the source's files: none unless the marker holds the part that the record
  /// was taken with.
  const SweptInventory::Source* recorded_files_of(std::string_view source) {
    const SweptInventory* saved = last_swept_inventory();
    if (!saved) return nullptr;
    const auto recorded = saved->sources.find(source);
    if (recorded == saved->sources.end() || !marker.has_recorded_part(source, recorded->second.part)) return nullptr;
    return &recorded->second;
  }

  /// A file dated past the look counts as changed until a sync has seen it unchanged: a sync that finds nothing else
  /// changed runs for such files too, so that the syncs after it, whatever else they find changed, pass them over.
  std::vector<std::string_view> sources_with_files_ahead_unseen() {
    std::vector<std::string_view> deciding;
    if (!fingerprint) return deciding;
    for (const auto& [source, files] : fingerprint->files) {
      const auto* recorded = files.has_files_ahead() ? recorded_files_of(source) : nullptr;
      if (recorded && files.has_files_ahead_unseen(recorded->pairs)) deciding.push_back(source);
    }
    return deciding;
  }

  /// Whether, in a store that has not moved since the last clean sweep, and so has lost none of the source's rows, the
  /// source's sweep and discovery would find what that sweep found: its part of the fingerprint is as that sweep
  /// recorded it, its sweep rests on nothing else, and it has nothing left to finish.
  bool passes_over(const SourceDescriptor* source) const {
    if (sweep_hooks(source).sweeps_beyond_inventory || has_pending_work(source, state)) return false;
    if (contains(sources_deciding_files_ahead, source->source)) return false;
    const auto part = fingerprint->parts.find(source->source);
    return part != fingerprint->parts.end() && marker.has_recorded_part(source->source, part->second);
  }

  /// The sources to sweep, in table order.
  std::vector<const SourceDescriptor*> sources_to_sweep(bool unmoved) {
    std::vector<const SourceDescriptor*> swept(sources.begin(), sources.end());
    if (!unmoved) return swept;
    std::erase_if(swept, [&](const auto* source) { return passes_over(source); });
    if (swept.size() < sources.size()) {
      print_progress("  [sync] {} source(s) unchanged since the last sweep; passed over",
                     sources.size() - swept.size());
    }
    return swept;
  }

  /// By the same argument as `passes_over`, file by file: in a store that has not moved, with nothing to repair, a file
  /// whose records and identity are as the last clean sweep found them would be passed over by a source that has
  /// nothing left to finish. So each swept source that can be handed its changed files and has no work pending gets
  /// them, unless one of its files went, or its generation or settings changed; what another source has pending is
  /// that source's alone.
  ChangedFiles changed_files_of(const std::vector<const SourceDescriptor*>& swept, bool unmoved,
                                const RepairPlan* plan) {
    ChangedFiles changed;
    const auto can_take = [&](const auto* source) {
      return sweep_hooks(source).sweeps_changed_files && !has_pending_work(source, state);
    };
    if (!unmoved || !plan || plan->scope.all || !plan->scope.sessions.empty() ||
        !std::ranges::any_of(swept, can_take)) {
      return changed;
    }
    const SweptInventory* saved = last_swept_inventory();
    if (!saved || ok(count_unfollowed_rows(store)) != saved->rows) return changed;
    for (const auto* source : swept | std::views::filter(can_take)) {
      if (auto files = changed_files_of(source->source)) {
        print_progress("  [sync] {}: {} file(s) changed since the last sweep", source->source, files->size());
        changed.emplace(source->source, std::move(*files));
      }
    }
    return changed;
  }

  std::optional<std::vector<std::string>> changed_files_of(std::string_view source) {
    const auto* recorded = recorded_files_of(source);
    const auto part = fingerprint->parts.find(source);
    const auto files = fingerprint->files.find(source);
    if (!recorded || part == fingerprint->parts.end() || files == fingerprint->files.end() ||
        part_without_inventory(part->second) != part_without_inventory(recorded->part)) {
      return std::nullopt;
    }
    auto changed = changed_files(files->second, recorded->pairs);
    if (!changed || changed->empty()) return std::nullopt;
    return changed;
  }

  /// Once the marker has recorded the fingerprint, so that the record is the last clean sweep's.
  void save_swept_inventory() {
    if (fingerprint->files.empty()) return;
    const auto recorded = [&](const auto& part) { return marker.has_recorded_part(part.first, part.second); };
    if (!std::ranges::all_of(fingerprint->parts, recorded)) return;
    const auto path = swept_inventory_path(database_path);
    const auto has_files_ahead = [](const auto& files) { return files.second.has_files_ahead(); };
    const SweptInventory* last =
        std::ranges::any_of(fingerprint->files, has_files_ahead) ? last_swept_inventory() : nullptr;
    if (const auto written = write_swept_inventory(path, *fingerprint, store, last); !written) {
      print_progress("  [sync] could not save the inventory of this sweep: {}", written.error());
    }
  }

  /// Takes the connectors of these sources out of the sweep's.
  Connectors take_connectors_of(const std::vector<const SourceDescriptor*>& swept) {
    Connectors taken;
    for (auto& connector : connectors) {
      const auto is_swept = [&](const auto* source) { return source->source == connector->source_name(); };
      if (std::ranges::any_of(swept, is_swept)) taken.push_back(std::move(connector));
    }
    std::erase(connectors, nullptr);
    return taken;
  }

  /// Answers the rows that the sources wrote, and leaves the marker's end to `finish`.
  Result<uint64_t> read_sources() {
    auto planned = plan_evidence_repair(marker);
    const bool plan_is_usable = planned.has_value();
    plan = std::move(planned).value_or(RepairPlan{});
    SweepContext context{.store = store,
                         .state = state,
                         .roots = roots,
                         .scope = plan.scope,
                         .problems = problems,
                         .ingest_generation = ingest_generation_fingerprint(sources),
                         .source_fingerprint = fingerprint ? std::optional(fingerprint->text) : std::nullopt};
    std::optional<EvidenceSummary> evidence;
    if (plan.state && plan.state->head) {
      context.evidence_is_known = [&summary = evidence.emplace(store, *plan.state)](SessionKey session) {
        return summary.vouches_for(session);
      };
    }

    const bool unmoved = fingerprint && marker.is_unmoved();
    const auto swept = sources_to_sweep(unmoved);
    const ChangedFiles changed = changed_files_of(swept, unmoved, plan_is_usable ? &plan : nullptr);
    Connectors swept_connectors = take_connectors_of(swept);
    marker.forget_fingerprint();
    SweepOutcomes outcomes = TRY(sweep_transcript_sources(swept, context, changed));
    // What was passed over is as complete as the last clean sweep left it.
    outcomes.completed += count_phases(sources) - count_phases(swept);
    TRY(report_source_failures(outcomes, database_path));
    TRY(run_discovery_phase(sources, std::move(swept_connectors), changed, context, swept.size() < sources.size()));
    if (plan_is_usable) TRY(repair_sessions_read_in_part(plan, context, outcomes));

    clean = fingerprint && plan_is_usable && outcomes.failures.empty() && problems.count == 0;
    return outcomes.rows;
  }

  /// The marker's end, then the record of the inventory that it vouches for. Each replaces a file beside the store,
  /// which the file system starts writing out at the rename and makes the next sync of any file to the disk wait for:
  /// so they come after the store's last commit and checkpoint of the sweep, which would otherwise pay for their size.
  void finish() {
    marker.finish_destination(std::move(plan.state), plan.scope, problems, clean ? &*fingerprint : nullptr);
    if (clean) save_swept_inventory();
  }

  /// A session that its source read again from its start may still lack the rows that another of its files or
  /// databases gave it: only a repair has the source read all of its evidence again.
  Result<void> repair_sessions_read_in_part(RepairPlan& plan, SweepContext& context, SweepOutcomes& outcomes) {
    auto partly = marker.sessions_read_again_in_part(plan, context.problems);
    if (!partly) {
      print_progress("  [sync] could not name the sessions read again in part: {}", partly.error());
      return {};
    }
    if (partly->empty()) return {};
    print_progress("  [sync] {} session(s) were read again in part; repairing", partly->size());
    const SweepScope scope{.sessions = *partly};
    SweepContext repair = context.with_scope(scope);
    const auto owners = owners_of(sources, *partly);
    const SweepOutcomes repaired = TRY(sweep_transcript_sources(owners, repair));
    TRY(report_source_failures(repaired, database_path));
    outcomes.completed += repaired.completed;
    outcomes.rows += repaired.rows;
    std::ranges::copy(repaired.failures, std::back_inserter(outcomes.failures));
    plan.scope.sessions.merge(*partly);
    return {};
  }
};

/// The sweep, from its thread's scopes on.
Result<bool> sweep_store(SourceTable sources, sql::Connection& store, std::string_view database_path,
                         const ProviderRoots& roots, bool store_existed) {
  const ColdReadScope cold_reads(ColdReadScope::Sweep);
  // A sync's memo holds every file of every source, and goes once the sync is done, on a thread of its own.
  const StatusMemoScope statuses(StatusMemoScope::Teardown::Aside);
  const auto source_scopes = begin_source_scopes(sources);
  const GitLookupScope git_lookups;
  mention_missing_roots(sources, roots.home);

  Sweep sweep{sources, store, database_path, roots,
              TRY(prepare_sync_state(sources, store, database_path, store_existed))};
  if (sweep.has_nothing_to_do()) {
    // A store that an earlier version wrote has no summaries until a sync keeps them.
    keep_usage_summaries(sources, store);
    print_progress("  [sync] sources unchanged since the last sweep; skipped");
    return false;
  }
  TRY(tune_for_many_commits(store));
  drop_premature_statistics(store);
  const uint64_t rows = TRY(sweep.read_sources());
  keep_usage_summaries(sources, store);
  tidy_store(store, database_path);
  // The marker of a store that SQLite has found malformed would let the next sync take it for up to date.
  TRY(store.refuse_if_malformed());
  sweep.finish();
  print_progress("  [sync] +{} rows", rows);
  TRY(print_history_total(store));
  return true;
}

}  // namespace

Result<bool> run_sweep(SourceTable sources, sql::Connection& store, std::string_view database_path,
                       const ProviderRoots& roots, bool store_existed) {
  auto swept = sweep_store(sources, store, database_path, roots, store_existed);
  // Whatever else failed of it, or passed over what SQLite said as a warning, the sweep ends with SQLite's word.
  TRY(store.refuse_if_malformed());
  return swept;
}

}  // namespace zarvick
