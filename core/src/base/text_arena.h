#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zarvick {

/// Many short texts kept end to end in one buffer, each named by its place in it: a listing of thousands of rows holds
/// their texts without an allocation for each.
class TextArena {
 public:
  struct Place {
    size_t offset = 0;
    size_t size = 0;
  };

  Place add(std::string_view text) {
    const Place place{bytes_.size(), text.size()};
    bytes_.append(text);
    return place;
  }

  /// Good while the arena lives; a later `add` does not move what the view shows, only where it is stored.
  std::string_view view(Place place) const { return {bytes_.data() + place.offset, place.size}; }

 private:
  std::string bytes_;
};

/// In rows sorted by a text key, the first row of `key`, or null. A sweep asks of its keys mostly in their order, so
/// `next`, the place just past the rows last found, is tried before a binary search.
template <class Row, class KeyOf>
const Row* find_first_sorted(std::span<const Row> rows, std::string_view key, size_t next, KeyOf key_of) {
  if (next < rows.size() && key_of(rows[next]) == key && (next == 0 || key_of(rows[next - 1]) != key)) {
    return &rows[next];
  }
  const auto found = std::ranges::lower_bound(rows, key, {}, key_of);
  return found != rows.end() && key_of(*found) == key ? &*found : nullptr;
}

}  // namespace zarvick
