/*
 * Lists Codex sessions from two places, the rollout files and a pair of SQLite databases, and
 * reads a catalog session from either. Discovery collects the rollouts, asks the databases which
 * of them they serve instead, drops those and appends the database threads. read_shallow then
 * tells the two apart by the form of the locator. The inventory lists files only and replaces
 * nothing. Titles of rollouts come from an index that is kept in memory under a mutex until the
 * next discovery drops it.
 */
#include "providers/codex/connector.h"

#include <algorithm>

#include "base/file.h"
#include "providers/codex/rollout/shallow.h"
#include "providers/codex/roots.h"
#include "providers/codex/sqlite/discovery.h"
#include "providers/codex/sqlite/locator.h"
#include "providers/codex/sqlite/sweep.h"
#include "providers/codex/thread_names.h"
#include "providers/kit/database/database_files.h"
#include "transcript/locator.h"

namespace zarvick::codex {
namespace {

/// Under a filter, also the rollouts that the sweep decided beyond it.
Result<Paths> collect_all_rollouts(std::string_view home, const PathFilter& filter) {
  Paths paths;
  for (const std::string& root : rollout_roots(home)) {
    std::ranges::move(TRY(collect_codex_rollouts(root, filter)), std::back_inserter(paths));
  }
  if (!filter) return paths;
  std::ranges::move(rollouts_swept_beyond_filter(), std::back_inserter(paths));
  // A rollout can come both from the filtered walk and from the sweep, and would otherwise be
  // listed twice.
  sort_unique_paths(paths);
  return paths;
}

/// What the databases add to a listing of the rollouts.
struct SqliteListing {
  Candidates candidates;
  // Paths to drop from the rollouts, because a database thread stands in for them.
  std::set<std::string, PathLess> replaced_rollouts;
};

// An error that tolerate_sqlite_failure accepts becomes an empty listing, so the rollouts are
// still listed and none is replaced. An error that it hands back ends the discovery or inventory.
Result<SqliteListing> tolerated(Result<SqliteListing> listed) {
  if (!listed) TRY(tolerate_sqlite_failure(listed.error(), "skipping SQLite history"));
  return std::move(listed).value_or(SqliteListing());
}

Result<Candidates> with_sqlite_side(Paths rollouts, Result<SqliteListing> listed) {
  SqliteListing sqlite = TRY(tolerated(std::move(listed)));
  // Done before the stamping, so that no stamp is taken for a file that is then dropped.
  std::erase_if(rollouts, [&](const std::string& path) { return sqlite.replaced_rollouts.contains(path); });
  Candidates candidates = stamp_file_candidates(SOURCE, rollouts);
  std::ranges::move(sqlite.candidates, std::back_inserter(candidates));
  return candidates;
}

Candidates thread_candidates(const CodexSqlitePair& pair, const Threads& threads) {
  Candidates candidates;
  for (const Thread& thread : threads) {
    if (thread.is_child()) continue;
    candidates.push_back({.activity_ms = thread.updated,
                          .locator = format_sqlite_locator(pair.state_path, thread.id),
                          .stamp = thread.stamp(),
                          .session_id_hint = thread.id,
                          .source = std::string(SOURCE)});
  }
  return candidates;
}

Result<SqliteListing> list_threads(const ProviderRoots& roots) {
  SqliteListing listing;
  const auto pair = TRY(require_usable_pair(roots));
  // Having no usable pair is no error: with an empty listing, each rollout stays.
  if (!pair) return listing;
  listing.candidates = thread_candidates(*pair, TRY(list_codex_sqlite_thread_candidates(*pair)));
  listing.replaced_rollouts = TRY(list_sqlite_served_rollouts(*pair));
  return listing;
}

/// Of these rollouts, those that a thread's databases serve in their place; and the threads that the sync's sweep of
/// the databases wrote, one of which a rollout that fell behind may have handed to them.
Result<SqliteListing> list_served_among(const ProviderRoots& roots, const Paths& rollouts) {
  const auto pair = TRY(require_usable_pair(roots));
  if (!pair) return SqliteListing();
  SqliteListing listing{.candidates = thread_candidates(*pair, TRY(list_swept_codex_sqlite_threads(*pair)))};
  // The swept threads are listed even when there are no rollouts; only the question of what they
  // replace is then skipped.
  if (!rollouts.empty()) listing.replaced_rollouts = TRY(list_sqlite_served_rollouts(*pair, rollouts));
  return listing;
}

/// Not the "-shm" files, which change with every reader.
Result<SqliteListing> list_database_files(const ProviderRoots& roots) {
  const auto pair = TRY(locate_codex_sqlite_pair(roots)).pair;
  if (!pair) return SqliteListing();
  Paths files;
  for (const std::string& database : {pair->state_path, pair->history_path}) {
    std::ranges::copy_if(kit::stamped_paths(database), std::back_inserter(files), path_exists);
  }
  // A file that can't be examined fails the whole listing here, before anything is stamped, and
  // leaves it to tolerated to decide whether that matters.
  for (const std::string& file : files) TRY(stat_regular_file(file));
  return SqliteListing{stamp_file_candidates(SOURCE, files)};
}

// A filter that holds no paths passes as well, since all_of is true of an empty range. Having no
// filter at all does not pass.
bool selects_only_rollouts(const PathFilter& filter, std::string_view home) {
  return filter && std::ranges::all_of(*filter, [&](const auto& path) { return is_under_rollout_roots(path, home); });
}

void count_query(ProviderCounters& counters) {
  ++counters.files_opened;
  ++counters.provider_queries;
}

// The state database gives the thread's row and the history database its projection state. Each is
// counted as one file opened and one query before it is read, so a failed read counts too.
Result<std::optional<CatalogSession>> read_thread_shallow(const ProviderContext& context, SqliteLocator locator,
                                                          const DiscoveryCandidate& candidate) {
  count_query(context.counters);
  auto thread =
      TRY(with_provider_read_snapshot(DESCRIPTOR, locator.state_path, context.roots, [&](sql::Connection& state) {
        return read_codex_thread_row(state, locator.thread_id);
      }));
  // A thread that has gone since the listing, like a missing pair below, gives no session and no
  // error.
  if (!thread) return std::nullopt;
  const auto pair = TRY(locate_codex_sqlite_pair(context.roots)).pair;
  if (!pair) return std::nullopt;

  count_query(context.counters);
  TRY(pair->read_history([&](sql::Connection& history) { return attach_projection_state(history, *thread); }));
  ++context.counters.records_inspected;
  // Tested once the projection state is attached. A thread whose rollout is complete is left to
  // that rollout, so that the session isn't read from both places.
  if (thread->rollout_is_complete() || thread->is_child()) return std::nullopt;
  CatalogSession session = catalog_session_of(*thread, candidate.locator);
  // The stamp is the one taken at discovery, so a session read after a later change still carries
  // the older stamp.
  session.source_stamp = candidate.stamp;
  return session;
}

}  // namespace

std::string_view Connector::source_name() const { return SOURCE; }

std::vector<ProviderRoot> Connector::default_roots(const ProviderContext& context) const {
  const std::string home = codex_home(context.roots);
  // The binding needs rollout_roots to give exactly two paths, sessions first; with a third it
  // would not compile.
  const auto [sessions, archived] = rollout_roots(home);
  return {provider_root_from_path(sessions), provider_root_from_path(archived), provider_root_from_path(home)};
}

Result<Candidates> Connector::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  {
    // The block ends the lock before the walk starts, so title lookups don't wait for the whole
    // listing.
    const std::lock_guard lock(titles_mutex_);
    thread_titles_.reset();
  }
  const std::string home = codex_home(context.roots);
  Paths rollouts = TRY(collect_all_rollouts(home, context.path_filter));
  // A filter of rollouts alone asks the databases about those rollouts and the swept threads. With
  // any other filter, or none, all their threads are listed.
  if (selects_only_rollouts(context.path_filter, home)) {
    // Kept in a variable of its own because the next call moves the rollouts away, and C++ doesn't
    // fix the order in which arguments are evaluated.
    auto served = list_served_among(context.roots, rollouts);
    return with_sqlite_side(std::move(rollouts), std::move(served));
  }
  return with_sqlite_side(std::move(rollouts), list_threads(context.roots));
}

Result<Candidates> Connector::inventory_candidates(const ProviderContext& context) {
  // From the walks that the memo keeps, without copying them; the database files replace no rollout here.
  Candidates candidates;
  for (const std::string& root : rollout_roots(codex_home(context.roots))) {
    // The shared walk is held for the whole loop, since the loop reads its paths as views.
    const SharedPaths rollouts = TRY(recall_codex_rollouts(root));
    candidates.reserve(candidates.size() + rollouts->size());
    for (const std::string_view path : *rollouts) add_file_candidate(candidates, SOURCE, path);
  }
  std::ranges::move(TRY(tolerated(list_database_files(context.roots))).candidates, std::back_inserter(candidates));
  return candidates;
}

// Goes through the same rollouts and database files as inventory_candidates, in the same order,
// but hands each rollout to the visitor without gathering a list.
Result<void> Connector::visit_inventory(const ProviderContext& context, const InventoryVisit& visit) {
  for (const std::string& root : rollout_roots(codex_home(context.roots))) {
    const SharedPaths rollouts = TRY(recall_codex_rollouts(root));
    for (const std::string_view path : *rollouts) visit_file_record(SOURCE, path, visit);
  }
  for (const DiscoveryCandidate& record : TRY(tolerated(list_database_files(context.roots))).candidates) {
    visit(record.source, record.locator, record.stamp);
  }
  return {};
}

Result<std::optional<CatalogSession>> Connector::read_shallow(const ProviderContext& context, sql::Connection*,
                                                              const DiscoveryCandidate& candidate) {
  // A locator that parses as a database thread is read from the databases; any other is taken for
  // the path of a rollout.
  if (const auto locator = parse_sqlite_locator(candidate.locator)) {
    return read_thread_shallow(context, *locator, candidate);
  }
  auto session = TRY(read_rollout_shallow(context.counters, candidate.locator));
  // The index alone decides a rollout's title: when it has none for the session, the title is
  // emptied.
  if (session) session->title = TRY(codex_index_title(context.roots, session->session_id));
  return session;
}

// The lock covers the load as well, so that concurrent reads load the index once. A missing index
// is remembered as an empty map, while a failed read stores nothing and the next call tries again.
// The title is copied out under the lock, because a discovery may drop the map right after.
Result<std::optional<std::string>> Connector::codex_index_title(const ProviderRoots& roots,
                                                                const std::string& thread_id) {
  const std::lock_guard lock(titles_mutex_);
  if (!thread_titles_) {
    const std::string path = session_index_path(codex_home(roots));
    thread_titles_ = path_exists(path) ? TRY(read_codex_session_index(path)) : TextsBySession();
  }
  return owned(text_of(*thread_titles_, thread_id));
}

}  // namespace zarvick::codex
