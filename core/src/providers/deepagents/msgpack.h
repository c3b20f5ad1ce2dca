#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

// A reader of MessagePack. A value is a view of its document's bytes, so reading allocates nothing, whatever lengths
// the document declares.
namespace zarvick::deepagents::msgpack {

/// The deepest level of a value; the root is at level 1.
inline constexpr int MAX_DEPTH = 32;

enum class Type : uint8_t { Absent, Nil, Boolean, Unsigned, Signed, Float, String, Binary, Array, Map, Extension };

struct Value {
  Type type = Type::Absent;
  int8_t extension_type = 0;
  /// The items of an array, the pairs of a map.
  uint32_t size = 0;
  /// A boolean or an integer, in two's complement when it is signed.
  uint64_t bits = 0;
  double real = 0;
  /// The payload of a string, binary or extension; the encoded children of an array or map.
  std::string_view bytes;

  /// Neither absent nor nil.
  bool has_value() const { return type > Type::Nil; }
  /// A string that is valid UTF-8.
  TextView text() const;
  /// An integer of either kind that is in range.
  std::optional<int64_t> integer() const;

  /// An array's items; a map's keys and values in turn. Keys are any values, and may repeat.
  std::vector<Value> children() const;
  /// The value of a map's first pair with this key; the absent value otherwise.
  Value operator[](std::string_view key) const;
};

/// Takes one value off the front of `input` and checks all that it holds, but for the payloads of extensions.
Result<Value> read(std::string_view& input);

}  // namespace zarvick::deepagents::msgpack
