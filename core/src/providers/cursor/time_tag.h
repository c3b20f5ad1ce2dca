#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvick::cursor {

/// The instant of a time as Cursor words it for the model: "Thursday, Dec 18, 2025, 10:23 AM (UTC+1)".
/// The weekday, the seconds and the meridiem are optional.
std::optional<int64_t> parse_time_tag(std::string_view text);

}  // namespace zarvick::cursor
