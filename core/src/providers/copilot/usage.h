#pragma once

#include <optional>
#include <string>

#include "json/value.h"
#include "source/usage.h"

namespace zarvick::copilot {

/// A usage record's counts are "inputTokens", "outputTokens", "cacheReadTokens" and "cacheWriteTokens", whose input
/// counts the cache's reads and writes too. Only an output is no error.
extern const UsageSemantics USAGE;

/// The counts of a usage record that are kept, as the text for `token_json`; none when it has none.
std::optional<std::string> usage_record_text(const json::Value& usage);

}  // namespace zarvick::copilot
