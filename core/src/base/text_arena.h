#pragma once

#include <cstddef>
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

}  // namespace zarvick
