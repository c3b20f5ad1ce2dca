#pragma once

#include <optional>
#include <string>

#include "json/value.h"

namespace zarvick::codex {

/// The payload of the marker that keeps a "token_count" report; absent when the report has no `info`.
///
/// Reports are many, so their usual members stand by position: [totals, last request, context window, {the others}],
/// with each usage as [the six counters, {the others}]. What is missing is null, or left off at the end of its array.
std::optional<std::string> encode_usage_snapshot(const json::Value& info);

}  // namespace zarvick::codex
