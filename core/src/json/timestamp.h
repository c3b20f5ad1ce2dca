#pragma once

#include <cstdint>
#include <optional>

#include "base/time.h"
#include "json/value.h"

namespace zarvick {

/// A record's "timestamp", which is written as RFC 3339 text or as whole milliseconds.
inline std::optional<int64_t> json_timestamp_ms(const json::Value& record) {
  const json::Value& time = record["timestamp"];
  return time.is_string() ? parse_rfc3339_ms(*time.string()) : time.integer();
}

}  // namespace zarvick
