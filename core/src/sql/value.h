#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record.h"

namespace zarvick::sql {

/// SQLite's storage classes.
enum class Type : uint8_t { Null, Integer, Real, Text, Blob };
ENUM_NAMES(Type, "Null", "Integer", "Real", "Text", "Blob")

/// Bytes that are bound and read as a blob, not as text.
struct Blob {
  std::string bytes;
};

/// An SQL value that borrows its bytes: a statement's argument, or a column of the current row.
/// Absent optionals are NULL, booleans 0 or 1 and named enums their names. Empty text is not NULL.
struct ValueView {
  Type type = Type::Null;
  /// An unsigned argument that SQLite's integers cannot hold; binding it fails.
  bool out_of_range = false;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;

  ValueView() = default;
  ValueView(std::nullopt_t) {}
  ValueView(std::nullptr_t) {}
  template <std::integral Integer>
  ValueView(Integer value)
      : type(Type::Integer), out_of_range(!std::in_range<int64_t>(+value)), integer(static_cast<int64_t>(value)) {}
  ValueView(double value) : type(Type::Real), real(value) {}
  ValueView(std::string_view text) : type(Type::Text), bytes(text) {}
  ValueView(const char* text) : ValueView(std::string_view(text)) {}
  ValueView(const std::string& text) : ValueView(std::string_view(text)) {}
  ValueView(const Blob& blob) : type(Type::Blob), bytes(blob.bytes) {}
  template <NamedEnum Enum>
  ValueView(Enum value) : ValueView(name_of(value)) {}
  template <class T>
  ValueView(const std::optional<T>& value) : ValueView(value ? ValueView(*value) : ValueView()) {}

  bool is_null() const { return type == Type::Null; }
  bool operator==(const ValueView&) const = default;
};

/// An SQL value of any storage class that owns its bytes.
class Value {
 public:
  Value() = default;
  template <class T>
  Value(const T& value) requires std::is_constructible_v<ValueView, const T&>
      : scalar_(value), bytes_(std::exchange(scalar_.bytes, {})) {}

  ValueView view() const {
    ValueView view = scalar_;
    view.bytes = bytes_;
    return view;
  }
  Type type() const { return scalar_.type; }

  bool operator==(const Value&) const = default;

 private:
  ValueView scalar_;
  std::string bytes_;
};

/// The arguments of a statement that is put together at run time. Pass the list in place of the arguments.
using Arguments = std::vector<Value>;

}  // namespace zarvick::sql
