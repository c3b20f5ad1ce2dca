#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zarvick::json {

inline constexpr size_t TRUNCATED_STRING_CHARS = 128;
/// The bound on items and members for payloads that must stay small whatever their shape.
inline constexpr size_t TRUNCATED_ENTRIES = 32;

/// The value with every string and key cut to 128 characters, and every array and object to `max_entries`.
/// Of keys that become equal the later one wins.
Value truncate_json_strings(const Value& value, size_t max_entries = SIZE_MAX);

/// The same for a JSON text, written compactly; absent when the text is no JSON.
std::optional<std::string> truncate_json_text(std::string_view text, size_t max_entries = SIZE_MAX);

}  // namespace zarvick::json
