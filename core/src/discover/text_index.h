#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/hash.h"

namespace zarvick {

/// Finds rows by a text key in one flat table, sized once for its rows, without an allocation per row. The index holds
/// row numbers only; `key_of(row)` gives a row's key, and must give the same for as long as the index is used.
class TextIndex {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;

  TextIndex() : TextIndex(0) {}
  /// Room for `rows` keys, with the table at most half full.
  explicit TextIndex(size_t rows) : slots_(std::bit_ceil(std::max<size_t>(2 * rows, 2)), NONE) {}

  /// The row that holds `key`, or NONE.
  template <class KeyOf>
  uint32_t find(std::string_view key, const KeyOf& key_of) const {
    return slots_[position(key, key_of)];
  }

  /// The slot of `key`: it holds the key's row, or NONE where the key would go. Fill at most the rows it was sized for.
  template <class KeyOf>
  uint32_t& slot(std::string_view key, const KeyOf& key_of) {
    return slots_[position(key, key_of)];
  }

 private:
  template <class KeyOf>
  size_t position(std::string_view key, const KeyOf& key_of) const {
    const size_t mask = slots_.size() - 1;
    size_t at = hash(key) & mask;
    while (slots_[at] != NONE && key_of(slots_[at]) != key) at = (at + 1) & mask;
    return at;
  }

  /// Only ever compared within one table, so it need not be the hash of any other; a final mix, since only the low
  /// bits choose the slot.
  static uint64_t hash(std::string_view key) {
    const uint64_t hash = mix_bytes(key.size(), key) * 0xd6e8feb86659fd93;
    return hash ^ (hash >> 32);
  }

  std::vector<uint32_t> slots_;
};

}  // namespace zarvick
