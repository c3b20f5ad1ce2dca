/*
 * Makes the database path canonical, tries the lock named after it, and only with that lock in
 * hand opens the store and sweeps the sources into it. A lock held elsewhere ends the run as an
 * outcome, not an error. The sweep's yes or no becomes Swept or Unchanged, and a failure goes
 * through the contention diagnosis first.
 */
#include "sweep/sync.h"

#include <utility>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/output.h"
#include "base/path.h"
#include "base/text.h"
#include "source/remote.h"
#include "source/table.h"
#include "store/open.h"
#include "sweep/contention.h"
#include "sweep/driver.h"

namespace zarvick {
namespace {

/// Every spelling of one store's path must lead to one lock, even before the store exists.
Result<std::string> canonical_database_path(std::string_view path) {
  if (path_exists(path)) return with_context(canonical_path(path), "canonicalizing database path {}", path);
  const auto name = file_name(path);
  if (!name) return fail("database path has no file name");
  // A bare name such as "zarvick.db" has no directory part, so it is resolved against the working
  // directory.
  const auto directory = non_empty(parent_path(path)).value_or(".");
  TRY(create_directories(directory));
  return join_path(TRY(canonical_path(directory)), *name);
}

Result<std::optional<FileLock>> acquire_sync_lock(std::string_view database_path) {
  const std::string canonical = TRY(canonical_database_path(database_path));
  if (!file_name(canonical)) return fail("canonical database path has no file name");
  return FileLock::try_acquire(canonical + ".sync.lock");
}

Result<bool> open_and_sweep(SourceTable sources, std::string_view database_path, const ProviderRoots& roots) {
  // Asked before the store is opened, since opening creates a missing file and the answer would
  // then be yes for a new store too.
  const bool existed = path_exists(database_path);
  auto store = TRY(open_store(database_path));
  return run_sweep(sources, store, database_path, roots, existed);
}

}  // namespace

Result<SyncOutcome> run_locked_sync(SourceTable sources, std::string_view database_path, const ProviderRoots& roots) {
  TRY(check_sweep_cancelled());
  // Held until this function returns, so it covers the sweep and the diagnosis of its failure.
  const auto lock = TRY(acquire_sync_lock(database_path));
  if (!lock) {
    print_progress("  [sync] another sync is already running; skipped");
    return SyncOutcome::Locked;
  }
  auto swept = open_and_sweep(sources, database_path, roots);
  if (!swept) return fail(diagnose_lock_contention(database_path, std::move(swept.error())));
  return *swept ? SyncOutcome::Swept : SyncOutcome::Unchanged;
}

Result<SyncOutcome> run_sync_blocking(SourceTable sources, std::string_view database_path, DiscoveryScope scope) {
  silence_sync_output();
  if (scope == DiscoveryScope::Remote) return fail(refuse_remote_session(sources, "sync", {}));
  return run_locked_sync(sources, database_path, default_provider_roots(sources));
}

}  // namespace zarvick
