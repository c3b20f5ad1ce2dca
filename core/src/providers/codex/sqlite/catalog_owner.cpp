/*
 * Decides whether a catalog row that names a rollout gives way to an SQLite locator. A thread held
 * in scope on this OS thread answers from memory; otherwise the databases beside the locator's
 * state path are asked for the thread's current locator. A candidate that is no SQLite locator
 * never wins.
 */
#include "providers/codex/sqlite/catalog_owner.h"

#include "base/path.h"
#include "providers/codex/roots.h"
#include "providers/codex/sqlite/locator.h"

namespace zarvick::codex {
namespace {

thread_local const Thread* thread_in_scope = nullptr;

Result<bool> is_current_locator(const OwnerContest& contest, SqliteLocator locator) {
  const auto home = parent_path(locator.state_path);
  if (!home || !is_under_rollout_roots(contest.stored_path, *home)) return false;
  const ProviderRoots roots = roots_at_codex_home(*home);
  const auto pair = TRY(locate_codex_sqlite_pair(roots)).pair;
  // Once the rollout has caught up, the refresh no longer yields the SQLite locator, so the
  // comparison fails and the rollout keeps its row.
  return pair && TRY(refresh_codex_sqlite_locator(*pair, locator.thread_id, contest.stored_path)) == contest.candidate;
}

}  // namespace

CatalogOwnerScope::CatalogOwnerScope(const Thread& thread) : ScopedValue(thread_in_scope, &thread) {}

Result<bool> rollout_yields_to_sqlite(const OwnerContest& contest) {
  const auto locator = parse_sqlite_locator(contest.candidate);
  if (!locator) return false;
  if (thread_in_scope && thread_in_scope->id == contest.session.session_id) {
    return thread_in_scope->rollout_path == contest.stored_path;
  }
  const auto yields = is_current_locator(contest, *locator);
  if (!yields) TRY(tolerate_sqlite_failure(yields.error(), "SQLite catalog ownership unavailable", locator->thread_id));
  return yields.value_or(false);
}

}  // namespace zarvick::codex
