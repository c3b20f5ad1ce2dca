#pragma once

// Codex keeps its paginated threads in two databases: a state database with the threads, and a history database with
// their items. Both are only ever read, each in a snapshot of its own.

#include <optional>
#include <string>

#include "base/text.h"
#include "providers/codex/descriptor.h"
#include "source/roots.h"
#include "transcript/provider_snapshot.h"

namespace zarvick::codex {

struct CodexSqlitePair {
  const ProviderRoots& roots;
  std::string state_path;
  std::string history_path;

  /// These answer `read(connection)`.
  template <class Read>
  auto read_state(Read&& read) const {
    return with_provider_read_snapshot(DESCRIPTOR, state_path, roots, read);
  }
  template <class Read>
  auto read_history(Read&& read) const {
    return with_provider_read_snapshot(DESCRIPTOR, history_path, roots, read);
  }
};

struct PairLookup {
  std::optional<CodexSqlitePair> pair;
  /// Why there is no pair although there are databases: one is missing, or of a newer version.
  std::optional<std::string> unusable;
};

/// Looks directly inside the Codex home. `roots` must outlive the pair.
Result<PairLookup> locate_codex_sqlite_pair(const ProviderRoots& roots);
/// The same, but databases that are unusable are an error.
Result<std::optional<CodexSqlitePair>> require_usable_pair(const ProviderRoots& roots);
/// The pair of which `state_path` claims to be the state database. Fails when that is another file by now.
Result<std::optional<CodexSqlitePair>> pair_of_state_path(const ProviderRoots& roots, std::string_view state_path);

/// The databases never make a call fail that the rollouts can answer: this reports the error as a diagnostic, and
/// passes on only a cancellation.
Result<void> tolerate_sqlite_failure(const Error& error, std::string_view summary, TextView thread_id = std::nullopt);
/// The same for one thread of several. `kind` says what is skipped.
Result<void> skip_thread(const Error& error, std::string_view kind, std::string_view thread_id);

}  // namespace zarvick::codex
