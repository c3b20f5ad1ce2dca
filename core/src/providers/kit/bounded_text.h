#pragma once

#include <string>
#include <string_view>

#include "json/write.h"

namespace zarvick::kit {

/// Whether the text takes at most `limit` bytes as a JSON string, quotes and escapes included.
inline bool fits_as_json_string(std::string_view text, size_t limit) {
  constexpr size_t QUOTES = 2;
  constexpr size_t LONGEST_ESCAPE = 6;
  if (text.size() * LONGEST_ESCAPE + QUOTES <= limit) return true;
  if (text.size() + QUOTES > limit) return false;
  std::string written;
  json::append_string(written, text);
  return written.size() <= limit;
}

}  // namespace zarvick::kit
