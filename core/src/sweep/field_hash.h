#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/hash.h"

namespace zarvick {

/// The hash in the sync state's fingerprints and keys: FNV-1a over the fields with a zero byte between them.
/// Its multiplier is not the FNV prime, and stored values depend on that.
constexpr uint64_t hash_fields(uint64_t basis, std::initializer_list<std::string_view> fields) {
  constexpr uint64_t MULTIPLIER = 0x1000000001b3;
  uint64_t hash = basis;
  bool first = true;
  for (const auto field : fields) {
    if (!std::exchange(first, false)) hash *= MULTIPLIER;
    hash = fnv1a(field, hash, MULTIPLIER);
  }
  return hash;
}

}  // namespace zarvick
