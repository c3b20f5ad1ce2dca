#include "providers/codex/sweep.h"

#include <algorithm>

#include "base/file.h"
#include "base/output.h"
#include "base/path.h"
#include "ingest/sync_state.h"
#include "providers/codex/history.h"
#include "providers/codex/rollout/entry.h"
#include "providers/codex/rollout/ingest.h"
#include "providers/codex/rollout/read_decision.h"
#include "providers/codex/rollout/sweep.h"
#include "providers/codex/roots.h"
#include "providers/codex/sqlite/discovery.h"
#include "providers/codex/sqlite/sweep.h"
#include "providers/codex/thread_names.h"
#include "sql/atomically.h"

namespace zarvick::codex {
namespace {

/// The sessions that a failed sweep had touched, which the next must still backfill and name.
constexpr std::string_view PENDING_SECTION = "codex_metadata_pending";

/// The threads that the entries of these rollouts name, which the sweep of the rollouts has just written; absent when
/// one of the rollouts that exist names none, as one that could not be read.
std::optional<SessionIds> threads_of_rollouts(const SyncState& state, const Paths& rollouts) {
  const json::Value& entries = state[ROLLOUTS_SECTION];
  SessionIds threads;
  for (const std::string& path : rollouts) {
    const auto entry = RolloutEntry::of(entries[path]);
    if (entry && entry->session) {
      threads.emplace(*entry->session);
    } else if (is_regular_file(path)) {
      return std::nullopt;
    }
  }
  return threads;
}

/// A thread is read from the databases only while its rollout is behind it, so a filter that names only rollouts
/// concerns them when a thread names one of those rollouts. The databases may name a rollout by a path that is spelled
/// otherwise or leads through a link, which a sweep of every file follows, so a thread that a rollout names counts too.
Result<bool> filter_concerns_databases(const PathFilter& filter, const CodexSqlitePair& pair, const SyncState& state) {
  const auto [sessions, archived] = rollout_roots(codex_home(pair.roots));
  Paths files = database_files(pair.state_path);
  std::ranges::move(database_files(pair.history_path), std::back_inserter(files));
  const auto concerns = [&](const std::string& entry) {
    return paths_equal(entry, archived) ||
           std::ranges::any_of(files, [&](const std::string& file) { return path_starts_with(file, entry); });
  };
  if (std::ranges::any_of(*filter, concerns)) return true;
  auto named = rollouts_named_within(filter, sessions);
  if (!named && root_overlaps_entries(*filter, sessions)) return true;
  if (!named) named.emplace();
  if (const auto archived_named = rollouts_named_within(filter, archived)) {
    named->insert(named->end(), archived_named->begin(), archived_named->end());
  }
  if (named->empty()) return false;
  const auto threads = threads_of_rollouts(state, *named);
  return !threads || some_thread_names_rollout(pair, *named, *threads);
}

Result<bool> wants_sqlite_sweep(const SweepContext& context, const CodexSqlitePair& pair) {
  const bool is_repairing = context.scope.all || !context.scope.sessions.empty();
  if (!context.path_filter || is_repairing || is_pass_under_way(context.state)) return true;
  return filter_concerns_databases(context.path_filter, pair, context.state);
}

Result<CodexSqliteSweepOutcome> sweep_pair(SweepContext& context) {
  const auto [pair, unusable] = TRY(locate_codex_sqlite_pair(context.roots));
  if (unusable) print_notice("  [codex] skipping SQLite history: {}", *unusable);
  if (!pair) abandon_pass(context.state);
  if (!pair || !TRY(wants_sqlite_sweep(context, *pair))) return CodexSqliteSweepOutcome();
  return codex_sqlite_sweep(context, *pair);
}

/// Databases that cannot be read only keep the next sync from skipping. Answers the prompts added; the threads that
/// it wrote join `touched` and `captured`.
Result<uint64_t> sweep_databases(SweepContext& context, SessionIds& touched, SessionIds& captured) {
  const auto outcome = sweep_pair(context);
  if (!outcome && outcome.error().is(ErrorKind::Cancelled)) return fail(outcome.error());
  if (!outcome || outcome->incomplete) context.problems.add();
  if (!outcome) {
    print_notice("  [codex] SQLite history unavailable: {}", outcome.error());
    return 0;
  }
  for (const std::string& id : outcome->swept_thread_ids) {
    context.problems.sessions.insert({std::string(SOURCE), id});
    touched.insert(id);
    captured.insert(id);
  }
  return outcome->prompts_added;
}

void report_codex_phase(const HistoryImport& history, uint64_t rows, uint64_t backfilled) {
  if (!history.advanced && backfilled == 0) return print_notice("  [codex] up to date");
  std::vector<std::string> parts;
  if (history.advanced || rows > 0) parts.push_back(fmt::format("+{} rows", rows));
  if (backfilled > 0) parts.push_back(fmt::format("backfilled {} project/branch values", backfilled));
  if (history.bad_lines > 0) parts.push_back(fmt::format("{} errors", history.bad_lines));
  print_notice("  [codex] {}", join(parts, ", "));
}

/// Stores from before an empty parent id stopped naming a parent hold edges from "".
constexpr std::string_view EMPTY_PARENT_SECTION = "codex_empty_parent_edges";

Result<void> drop_edges_from_no_parent(SweepContext& context) {
  if (context.state[EMPTY_PARENT_SECTION].integer() >= 1) return {};
  TRY(sql::atomically(context.store, [&] {
    return context.store.execute("DELETE FROM session_relationships WHERE source = 'codex' AND parent_session_id = ''");
  }));
  context.state.set(EMPTY_PARENT_SECTION, 1);
  return {};
}

Result<uint64_t> sweep_home(SweepContext& context, const std::string& home, SessionIds& touched) {
  TRY(drop_edges_from_no_parent(context));
  SessionPlaces places(context.state);
  uint64_t rows = TRY(codex_rollout_sweep(context, home, places, touched));
  SessionIds captured;
  rows += TRY(sweep_databases(context, touched, captured));
  // A sweep of every file decides these threads' rollouts at the next sync; one of the files that changed may not.
  if (context.path_filter) rows += TRY(codex_rollouts_of_threads_sweep(context, home, places, touched, captured));
  const auto history = TRY(import_codex_history(context, history_path(home), places, touched));
  const uint64_t backfilled = TRY(codex_metadata_backfill(context, places, touched));
  if (history) {
    rows += history->rows;
    report_codex_phase(*history, rows, backfilled);
  }
  const uint64_t named = TRY(apply_codex_thread_names(context, session_index_path(home), touched));
  if (named > 0) print_notice("  [codex] named {} threads", named);
  return rows;
}

bool covers_rollout_roots(const PathFilter& filter, std::string_view home) {
  return std::ranges::none_of(rollout_roots(home), [&](const std::string& root) {
    return root_is_outside(filter, root) || root_partially_selected(filter, root);
  });
}

Result<uint64_t> run_codex_phase(SweepContext& context) {
  SyncState& state = context.state;
  SessionIds touched;
  for (const json::Value& id : state[PENDING_SECTION].items()) {
    if (id.is_string()) touched.emplace(*id.string());
  }
  const std::string home = codex_home(context.roots);
  auto rows = sweep_home(context, home, touched);
  if (!rows) {
    state.set(PENDING_SECTION, json::array_of(touched));
  } else if (state.contains(PENDING_SECTION) && covers_rollout_roots(context.path_filter, home)) {
    state.set(PENDING_SECTION, json::Array());
  }
  return rows;
}

/// A sweep that failed leaves sessions to backfill; a pass over the databases goes on from where it stopped.
bool has_pending_codex_work(const SyncState& state) {
  return !state[PENDING_SECTION].items().empty() || is_pass_under_way(state);
}

std::vector<InventoryRecord> history_and_index_inventory(const ProviderRoots& roots) {
  const std::string home = codex_home(roots);
  return inventory_of_files({history_path(home), session_index_path(home)});
}

constexpr SweepPhase PHASES[] = {{.phase = SOURCE, .outcome = SOURCE, .run = run_codex_phase}};
constexpr std::string_view GENERATION_STAMPS[] = {ROLLOUTS_SECTION, "codex_state_markers_v2", "codex_image_capture_v1"};
constexpr std::string_view GENERATION_COUNTERS[] = {"codex_fork_replay=3", "codex_metadata_backfill=1"};

/// Captures that later versions noted under other names: those of the last are as this version's, and those of the
/// ones before it, like the captures noted under this name before them, are taken again.
constexpr std::string_view OUTDATED_CAPTURES[] = {"codex_sqlite_v3", "codex_sqlite_v4"};

constexpr SectionHandover HANDOVERS[] = {
    {.record = "codex_rollout_entries_taken_back",
     .section = ROLLOUTS_SECTION,
     .carried = "codex_rollouts_v8",
     .earlier_entry = rollout_entry_of_earlier},
    // The version before kept each entry as one text.
    {.record = "codex_rollout_entries_as_objects",
     .section = ROLLOUTS_SECTION,
     .earlier_entry = rollout_entry_of_earlier},
    {.record = "codex_sqlite_captures_taken_back",
     .section = STAMPS_SECTION,
     .carried = "codex_sqlite_v5",
     .dropped = OUTDATED_CAPTURES},
};

}  // namespace

constinit const SweepHooks SWEEP_HOOKS{
    .phases = PHASES,
    .replay = Replay::Events,
    .root_variable = ROOT_VARIABLE,
    .generation_stamps = GENERATION_STAMPS,
    .generation_counters = GENERATION_COUNTERS,
    .settings_fingerprint = codex_sqlite_fingerprint,
    .extra_inventory = history_and_index_inventory,
    .has_pending_work = has_pending_codex_work,
    .section_handovers = HANDOVERS,
    .sweeps_changed_files = true,
    .begin_sweep = begin_sweep_scope,
    .excuses_missing_session_row = is_delegated_session,
};

}  // namespace zarvick::codex
