#pragma once

#include <cstdint>
#include <string>

namespace zarvick {

inline constexpr uint64_t MEBIBYTE = 1024 * 1024;

/// As in "1023 B", "1.0 KB" or "1536.0 GB"; each unit is 1024 of the one before.
std::string format_byte_size(uint64_t bytes);

}  // namespace zarvick
