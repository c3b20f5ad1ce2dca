/*
 * Turns a byte count into a short text for people to read.
 */
#include "sweep/byte_size.h"

#include <fmt/core.h>

namespace zarvick {

std::string format_byte_size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  constexpr const char* UNITS[] = {"KB", "MB", "GB"};
  double size = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // GB is the last unit, so larger sizes are not divided further.
  for (; size >= 1024 && unit + 1 < std::size(UNITS); ++unit) size /= 1024;
  return fmt::format("{:.1f} {}", size, UNITS[unit]);
}

}  // namespace zarvick
