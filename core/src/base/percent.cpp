/*
 * Decodes percent escapes in a single pass from left to right, so "%2541" becomes "%41" and not
 * "A".
 */
#include "base/percent.h"

#include "base/hash.h"

namespace zarvick {

std::string percent_decode(std::string_view text) {
  std::string decoded;
  while (!text.empty()) {
    const auto byte = text.size() >= 3 && text.front() == '%' ? hex_decode(text.substr(1, 2)) : std::nullopt;
    decoded += byte ? byte->front() : text.front();
    text.remove_prefix(byte ? 3 : 1);
  }
  return decoded;
}

}  // namespace zarvick
