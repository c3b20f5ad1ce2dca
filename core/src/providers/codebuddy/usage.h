#pragma once

#include "json/value.h"
#include "source/usage.h"

namespace zarvick::codebuddy {

/// Reads a record's "rawUsage", whose prompt tokens include the cached ones. Its details alone are no usage.
UsageReading read_usage(const json::Value& usage);

inline constexpr UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::codebuddy
