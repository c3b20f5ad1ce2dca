#pragma once

#include <string_view>

#include "base/error.h"
#include "source/descriptor.h"
#include "source/roots.h"
#include "store/session_identity.h"

// The way into a sync. One runs at a time for each store, in this process and others; readers are not held up.

namespace zarvick {

enum class SyncOutcome {
  Locked,     ///< Another sync is running, so nothing was done.
  Unchanged,  ///< There was nothing to read.
  Swept,
};

/// Takes the lock file beside the store, without waiting, opens or creates the store and sweeps every source into it.
Result<SyncOutcome> run_locked_sync(SourceTable sources, std::string_view database_path, const ProviderRoots& roots);

/// The same for this thread's home directory and environment, with progress lines silenced for good.
/// The remote scope is refused.
Result<SyncOutcome> run_sync_blocking(SourceTable sources, std::string_view database_path, DiscoveryScope scope);

}  // namespace zarvick
