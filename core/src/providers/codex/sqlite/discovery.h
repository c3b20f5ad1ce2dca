#pragma once

// Finding the threads that only the databases hold in full. Threads that have not changed for a month are left alone.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/path.h"
#include "providers/codex/session_places.h"
#include "providers/codex/sqlite/thread.h"

namespace zarvick::codex {

/// 0 for no bound.
uint64_t codex_sqlite_max_age_days();

/// The place of a thread in the walk, which goes from the newest to the oldest.
struct ThreadPosition {
  int64_t updated_at_ms = 0;
  std::string thread_id;
};

struct ThreadDiscoveryPage {
  /// Those whose rollout is not complete.
  Threads threads;
  std::vector<std::string> complete_rollout_ids;
  /// The last thread examined; where the walk began when there was none.
  std::optional<ThreadPosition> position;
};

/// Walks on from `after` until it has `batch_limit` threads or none is left.
Result<ThreadDiscoveryPage> discover_codex_threads(const CodexSqlitePair& pair, std::optional<ThreadPosition> after,
                                                   size_t batch_limit);

/// Those of these threads whose rollout is not complete, newest first.
Result<Threads> list_incomplete_threads(const CodexSqlitePair& pair, const SessionIds& ids);

/// The rollouts that are missing or behind their thread; given `among`, only those of these paths.
Result<std::set<std::string, PathLess>> list_sqlite_served_rollouts(
    const CodexSqlitePair& pair, const std::optional<std::vector<std::string>>& among = std::nullopt);
/// Whether a thread names one of these paths as its rollout, complete or not, in any spelling of its components, or is
/// one of these threads, whose rollout the databases may name by another path to the same file.
Result<bool> some_thread_names_rollout(const CodexSqlitePair& pair, const std::vector<std::string>& paths,
                                       const SessionIds& thread_ids);

}  // namespace zarvick::codex
