#pragma once

#include <cstdint>
#include <cstring>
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

/// A hash for a digest that is only ever compared with one taken by the same build on the same machine, never for a
/// stored key: eight bytes at a time, each field closed by its length, so that no two lists of fields run together.
inline uint64_t digest_fields(uint64_t basis, std::initializer_list<std::string_view> fields) {
  uint64_t hash = basis;
  for (const auto field : fields) hash = mix_word(mix_bytes(hash, field), field.size());
  // The digests are summed, so every bit of each must depend on every byte.
  hash = (hash ^ (hash >> 33)) * 0xff51afd7ed558ccd;
  return hash ^ (hash >> 33);
}

}  // namespace zarvick
