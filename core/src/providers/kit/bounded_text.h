#pragma once

#include <string>
#include <string_view>

#include "json/write.h"

namespace zarvick::kit {

/// The bytes that the text takes as a JSON string, quotes and escapes included.
inline size_t json_string_size(std::string_view text) {
  std::string written;
  json::append_string(written, text);
  return written.size();
}

/// Whether that is at most `limit`. Only a text near the limit is written out to tell.
inline bool fits_as_json_string(std::string_view text, size_t limit) {
  constexpr size_t QUOTES = 2;
  constexpr size_t LONGEST_ESCAPE = 6;
  if (text.size() * LONGEST_ESCAPE + QUOTES <= limit) return true;
  return text.size() + QUOTES <= limit && json_string_size(text) <= limit;
}

}  // namespace zarvick::kit
