#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "discover/run.h"

namespace zarvick {

/// Opens the store, creating it if need be, and discovers the requested sources under this thread's home directory.
/// For the scope "all", each selected remote connector that covers one of them is reported as left out.
Result<DiscoveryReport> run_discover_sessions(SourceTable sources, std::string_view database_path,
                                              const DiscoveryRequest& request,
                                              std::span<const std::string> remote_selection);

}  // namespace zarvick
