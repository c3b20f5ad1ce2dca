#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/opencode/roots.h"
#include "source/connector.h"

namespace zarvick::opencode {

/// Stands for something that cannot be read. Its stamp is never the same twice, so its shallow read always runs and
/// reports why.
DiscoveryCandidate unreadable_candidate(std::string_view path);

/// The session files of the storage directory and the folders that cannot be listed, newest first.
Candidates discover_storage(const Roots& roots);

/// Absent when there is no session at the path.
Result<std::optional<CatalogSession>> read_storage_shallow(const std::string& path, ProviderCounters& counters);

}  // namespace zarvick::opencode
