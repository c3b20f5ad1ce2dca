#pragma once

#include "json/value.h"
#include "source/usage.h"

namespace zarvick::kit::pi_family {

/// Reads the "usage" of an assistant message. A cost without any counter is no usage.
UsageReading pi_parse_usage(const json::Value& usage);

inline constexpr UsageSemantics USAGE{.read = pi_parse_usage, .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::kit::pi_family
