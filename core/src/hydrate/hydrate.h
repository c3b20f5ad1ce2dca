#pragma once

#include <string_view>

#include "base/error.h"
#include "hydrate/result.h"
#include "source/descriptor.h"
#include "source/hydrate.h"
#include "source/roots.h"

namespace zarvick {

/// Reads one session that discovery or a sync has recorded in full, and brings the store up to date with it in one
/// transaction. Nothing is written for a session that is as its last hydration left it.
///
/// Runs on the calling thread. The only lock is the store's write lock: hydrations read side by side
/// and take turns to write.
Result<HydrationResult> hydrate_session_locked(SourceTable sources, std::string_view database_path,
                                               const HydrationRequest& request, const ProviderRoots& roots,
                                               const HookSnapshot* hook_snapshot = nullptr);

/// The same with the roots of this thread's home directory and environment.
Result<HydrationResult> hydrate_session_default_home(SourceTable sources, std::string_view database_path,
                                                     const HydrationRequest& request);

}  // namespace zarvick
