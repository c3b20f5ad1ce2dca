#pragma once

// A pass over the threads in the databases captures at most fifty a sync, and goes on in the next from a cursor in the
// sync state.

#include <memory>

#include "providers/codex/session_places.h"
#include "providers/codex/sqlite/thread.h"
#include "source/sweep.h"

namespace zarvick::codex {

/// By thread id, the stamp at which it was last captured.
inline constexpr std::string_view STAMPS_SECTION = "codex_sqlite_v2";

struct CodexSqliteSweepOutcome {
  std::vector<std::string> swept_thread_ids;
  uint64_t prompts_added = 0;
  /// The next sync has work left even if nothing changes.
  bool incomplete = false;
};

/// Each thread is written in a transaction of its own; one that fails is reported, and tried again in the next pass.
Result<CodexSqliteSweepOutcome> codex_sqlite_sweep(SweepContext& context, const CodexSqlitePair& pair);

bool is_pass_under_way(const SyncState& state);
void abandon_pass(SyncState& state);

/// Names the settings that decide which threads are swept.
std::string codex_sqlite_fingerprint();

/// Lasts for one sync on this thread. Its discovery then looks only at the threads that its sweep selected.
std::unique_ptr<Guard> begin_sweep_scope();
/// Notes a rollout that a sweep under a filter decided although the filter did not name it, because the rows of its
/// thread changed. Such a rollout's catalog row may have changed too, so discovery offers it beside the filter's.
void note_rollout_beyond_filter(std::string_view path);
std::vector<std::string> rollouts_swept_beyond_filter();
/// Of the threads that this sync's sweep of the databases selected, those that only the databases hold in full; none
/// outside a sync.
Result<Threads> list_swept_codex_sqlite_threads(const CodexSqlitePair& pair);
/// The threads that discovery offers: outside a sync, all that only the databases hold in full.
Result<Threads> list_codex_sqlite_thread_candidates(const CodexSqlitePair& pair);

}  // namespace zarvick::codex
