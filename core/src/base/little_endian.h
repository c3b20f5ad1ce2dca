#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zarvick {

/// The number's bytes, the least significant first, padded with zeros to `size`: the same on every machine.
inline std::string little_endian(uint64_t number, size_t size = sizeof(uint64_t)) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(std::exchange(number, number >> 8));
  return bytes;
}

}  // namespace zarvick
