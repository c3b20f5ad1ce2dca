#pragma once

#include <string_view>

#include "base/error.h"
#include "source/descriptor.h"
#include "source/roots.h"
#include "sql/connection.h"

namespace zarvick {

/// The body of a sync, to be run under the sync lock: sweeps every source, discovers their sessions and records how
/// far it got. Answers false, having written nothing, when neither the sources nor the store's rows have changed.
/// A source that fails is listed on standard error; the sweep itself fails only when no source completes.
/// `store_existed` tells whether the store was there before this sync opened it.
Result<bool> run_sweep(SourceTable sources, sql::Connection& store, std::string_view database_path,
                       const ProviderRoots& roots, bool store_existed);

}  // namespace zarvick
