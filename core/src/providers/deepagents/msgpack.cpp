/*
 * Reads MessagePack by recursive descent and returns values that view the input. take_value takes
 * a marker, then its number, then the payload; for an array or map it walks all the children to
 * check them and find their end, but keeps only their encoded bytes. children() and operator[]
 * decode those bytes again on each call, so the document must outlive its values and repeated
 * lookups repeat the work.
 */
#include "providers/deepagents/msgpack.h"

#include <bit>

#include "base/number.h"
#include "base/text.h"

namespace zarvick::deepagents::msgpack {
namespace {

/// What a marker byte says: the type, and a number (the value itself or its length) or the width of one that follows.
struct Marker {
  Type type;
  // Above 0, this many bytes after the marker hold the number, and the field below is not used.
  uint8_t width = 0;
  uint64_t number = 0;
};

constexpr uint8_t FIRST_LISTED = 0xc0;
// Indexed by the marker byte less 0xc0, so the order matters and all 32 entries up to 0xdf must be
// there. For example, 0xcd is entry 13, an unsigned integer in two bytes.
constexpr Marker LISTED_MARKERS[] = {
    {Type::Nil},
    {Type::Absent},
    {Type::Boolean, 0, 0},
    {Type::Boolean, 0, 1},
    {Type::Binary, 1},
    {Type::Binary, 2},
    {Type::Binary, 4},
    {Type::Extension, 1},
    {Type::Extension, 2},
    {Type::Extension, 4},
    {Type::Float, 4},
    {Type::Float, 8},
    {Type::Unsigned, 1},
    {Type::Unsigned, 2},
    {Type::Unsigned, 4},
    {Type::Unsigned, 8},
    {Type::Signed, 1},
    {Type::Signed, 2},
    {Type::Signed, 4},
    {Type::Signed, 8},
    {Type::Extension, 0, 1},
    {Type::Extension, 0, 2},
    {Type::Extension, 0, 4},
    {Type::Extension, 0, 8},
    {Type::Extension, 0, 16},
    {Type::String, 1},
    {Type::String, 2},
    {Type::String, 4},
    {Type::Array, 2},
    {Type::Array, 4},
    {Type::Map, 2},
    {Type::Map, 4},
};

// Outside the table the byte carries its own number: 0x93 is an array of 3 items, 0xa5 a string of
// 5 bytes.
Marker marker_of(uint8_t byte) {
  if (byte < 0x80) return {Type::Unsigned, 0, byte};
  if (byte < 0x90) return {Type::Map, 0, byte & 0x0fu};
  if (byte < 0xa0) return {Type::Array, 0, byte & 0x0fu};
  if (byte < FIRST_LISTED) return {Type::String, 0, byte & 0x1fu};
  if (byte < 0xe0) return LISTED_MARKERS[byte - FIRST_LISTED];
  return {Type::Signed, 0, byte};
}

Result<std::string_view> take_bytes(std::string_view& input, uint64_t count) {
  if (count > input.size()) return fail("unexpected end of input");
  const auto bytes = input.substr(0, count);
  input.remove_prefix(count);
  return bytes;
}

Result<uint64_t> take_big_endian(std::string_view& input, uint8_t width) {
  uint64_t number = 0;
  // The cast keeps a byte from 0x80 up from spreading its sign over the higher bits. The bytes 01
  // 02 give 258.
  for (const char byte : TRY(take_bytes(input, width))) number = number << 8 | static_cast<uint8_t>(byte);
  return number;
}

uint64_t sign_extended(uint64_t number, uint8_t width) {
  // Width 0 means the marker byte is itself the number: 0xff is shifted up by 56 bits and back
  // down with its sign, giving -1.
  const int unused = 64 - 8 * (width == 0 ? 1 : width);
  return static_cast<uint64_t>(static_cast<int64_t>(number << unused) >> unused);
}

// Doubled in 64 bits, since in 32 bits a map that claims 2^31 pairs would count as empty.
uint64_t count_children(const Value& value) { return value.type == Type::Map ? uint64_t{2} * value.size : value.size; }

Result<Value> take_value(std::string_view& input, int level);

/// Each child takes at least a byte, so a size that lies runs into the end of the input.
Result<std::string_view> take_children(std::string_view& input, uint64_t count, int level) {
  const auto start = input;
  for (; count > 0; --count) TRY(take_value(input, level));
  return start.substr(0, start.size() - input.size());
}

Result<Value> take_value(std::string_view& input, int level) {
  // Checked before anything is read, which bounds the recursion however deeply the input nests.
  if (level > MAX_DEPTH) return fail("depth limit exceeded");
  const auto marker = marker_of(static_cast<uint8_t>(TRY(take_big_endian(input, 1))));
  const uint64_t number = marker.width > 0 ? TRY(take_big_endian(input, marker.width)) : marker.number;
  Value value{.type = marker.type};
  switch (marker.type) {
    case Type::Absent:
      return fail("reserved marker");
    case Type::Nil:
    case Type::Boolean:
    case Type::Unsigned:
      value.bits = number;
      break;
    case Type::Signed:
      value.bits = sign_extended(number, marker.width);
      break;
    case Type::Float:
      value.real =
          marker.width == 4 ? std::bit_cast<float>(static_cast<uint32_t>(number)) : std::bit_cast<double>(number);
      break;
    case Type::Extension:
      // The type byte stands between the length, already read, and the payload.
      value.extension_type = static_cast<int8_t>(TRY(take_big_endian(input, 1)));
      [[fallthrough]];
    case Type::String:
    case Type::Binary:
      value.bytes = TRY(take_bytes(input, number));
      break;
    case Type::Array:
    case Type::Map:
      value.size = static_cast<uint32_t>(number);
      value.bytes = TRY(take_children(input, count_children(value), level + 1));
      break;
  }
  return value;
}

/// From the children of a value, which were checked when it was read.
Value next_child(std::string_view& children) { return read(children).value_or(Value()); }

}  // namespace

// UTF-8 is checked here and not on reading, so a bad string spoils only the field that is asked
// for.
TextView Value::text() const {
  return type == Type::String && is_valid_utf8(bytes) ? std::optional(bytes) : std::nullopt;
}

std::optional<int64_t> Value::integer() const {
  if (type == Type::Signed) return static_cast<int64_t>(bits);
  // An unsigned number from 2^63 up does not fit and gives nothing.
  return type == Type::Unsigned ? checked_cast<int64_t>(bits) : std::nullopt;
}

std::vector<Value> Value::children() const {
  std::vector<Value> values;
  auto rest = bytes;
  for (uint64_t count = count_children(*this); count > 0; --count) values.push_back(next_child(rest));
  return values;
}

Value Value::operator[](std::string_view key) const {
  // The absent value answers lookups in anything but a map, so lookups can be chained and checked
  // once at the end.
  if (type != Type::Map) return {};
  for (auto rest = bytes; !rest.empty();) {
    const auto name = next_child(rest);
    // The value is taken before the key is compared, so that the next round starts at a key.
    const auto value = next_child(rest);
    if (name.type == Type::String && name.bytes == key) return value;
  }
  return {};
}

Result<Value> read(std::string_view& input) { return take_value(input, 1); }

}  // namespace zarvick::deepagents::msgpack
