#pragma once

// A catalog row that names a rollout passes to the thread's SQLite locator while that very rollout is incomplete.

#include "base/scoped.h"
#include "providers/codex/sqlite/thread.h"
#include "source/catalog.h"

namespace zarvick::codex {

Result<bool> rollout_yields_to_sqlite(const OwnerContest& contest);

/// Spares that question the databases, on this thread, for a Codex thread whose rollout is known to be incomplete.
class CatalogOwnerScope : ScopedValue<const Thread*> {
 public:
  explicit CatalogOwnerScope(const Thread& thread);
};

}  // namespace zarvick::codex
