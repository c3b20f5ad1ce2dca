#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

class SyncState;

using SessionSet = std::set<SessionIdentity>;

/// The sessions that a sweep must read again although their files have not changed.
struct SweepScope {
  SessionSet sessions;
  bool all = false;
};

bool session_in_sweep_scope(const SweepScope& scope, SessionKey session);

/// What a sweep could not read. A sweep with problems does not let the next one skip.
struct SweepProblems {
  SessionSet sessions;
  uint64_t count = 0;
};

/// What a source sweeps with, on the sync's own thread.
struct SweepContext {
  sql::Connection& store;
  SyncState& state;
  const ProviderRoots& roots;
  const SweepScope& scope;
  SweepProblems& problems;
  PathFilter path_filter;
};

/// One step of a source's sweep, with an outcome and a checkpoint of its own.
struct SweepPhase {
  /// The name reported as progress; empty for none.
  std::string_view phase;
  /// The name under which a failure is listed.
  std::string_view outcome;
  /// Answers the rows written.
  Result<uint64_t> (*run)(SweepContext& context);
};

/// How a source takes part in a sync.
struct SweepHooks {
  std::span<const SweepPhase> phases;
};

}  // namespace zarvick
