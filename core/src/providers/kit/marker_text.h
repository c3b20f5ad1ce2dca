#pragma once

#include "base/text.h"

namespace zarvick::kit {

inline constexpr size_t MARKER_TEXT_CHARS = 512;

/// As much of a text as a marker keeps.
inline TextView marker_text(TextView text) {
  return text ? TextView(first_chars(*text, MARKER_TEXT_CHARS)) : std::nullopt;
}

}  // namespace zarvick::kit
