#pragma once

#include <optional>

#include "source/connector.h"

namespace zarvick::codex {

/// The catalog row that the two ends of a rollout give, without its title. A subagent's rollout gives none.
Result<std::optional<CatalogSession>> read_rollout_shallow(ProviderCounters& counters, const std::string& path);

}  // namespace zarvick::codex
