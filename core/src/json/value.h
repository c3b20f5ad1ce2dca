#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace zarvick::json {

class Value;
struct Member;

using Array = std::vector<Value>;

/// Members in ascending byte order of their keys, each key once.
class Object {
 public:
  Object();
  Object(std::initializer_list<Member> members);
  /// Sorts the members; of equal keys the last wins.
  explicit Object(std::vector<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  /// The member's value, or the absent value.
  const Value& operator[](std::string_view key) const;
  const Member* member(std::string_view key) const;
  bool contains(std::string_view key) const { return member(key) != nullptr; }
  /// Whether the text or list that the object came from had this key more than once.
  bool repeats(std::string_view key) const;
  Value* find(std::string_view key);

  /// Adds or replaces a member. Linear in the size unless keys come in order: build large objects from a list.
  Value& set(std::string_view key, Value value);
  /// Removes the member and answers its value, or the absent value.
  Value take(std::string_view key);
  bool erase(std::string_view key);

  bool empty() const;
  size_t size() const;
  const Member* begin() const;
  const Member* end() const;
  /// For changing values; the keys must stay as they are.
  Member* begin();
  Member* end();

  bool operator==(const Object& other) const;

 private:
  std::vector<Member> members_;
};

/// A JSON value. Looking into one never fails: what is not there is the absent value, which differs from null, has
/// nothing inside, and is written as null. Numbers keep their class, so 1 and 1.0 differ.
class Value {
 public:
  enum class Type : uint8_t { Absent, Null, Bool, Unsigned, Negative, Double, String, Array, Object };

  Value() : type_(Type::Null) {}
  Value(std::nullptr_t) : Value() {}
  Value(std::nullopt_t) : Value() {}
  template <std::same_as<bool> Bool>
  Value(Bool value) : type_(Type::Bool), bool_(value) {}
  template <std::integral Integer>
  Value(Integer value) requires(!std::same_as<Integer, bool>)
      : type_(std::signed_integral<Integer> && static_cast<int64_t>(value) < 0 ? Type::Negative : Type::Unsigned),
        integer_(static_cast<uint64_t>(value)) {}
  /// Null when the number is not finite.
  Value(double value);
  Value(const char* text);
  Value(std::string_view text);
  Value(std::string text);
  Value(Array items);
  Value(Object members);
  /// Null when absent.
  template <class T>
  Value(const std::optional<T>& value) : Value(value ? Value(*value) : Value()) {}

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value other) noexcept;
  ~Value();

  static const Value& absent();

  Type type() const { return type_; }
  bool is_absent() const { return type_ == Type::Absent; }
  bool is_present() const { return type_ != Type::Absent; }
  bool is_null() const { return type_ == Type::Null; }
  /// Neither absent nor null.
  bool has_value() const { return type_ > Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_true() const { return is_bool() && bool_; }
  bool is_false() const { return is_bool() && !bool_; }
  bool is_integer() const { return type_ == Type::Unsigned || type_ == Type::Negative; }
  bool is_number() const { return is_integer() || type_ == Type::Double; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }

  std::optional<bool> boolean() const { return is_bool() ? std::optional(bool_) : std::nullopt; }
  /// An integer in range; never a double, however whole.
  std::optional<int64_t> integer() const;
  std::optional<uint64_t> unsigned_integer() const;
  /// Any number, as a double.
  std::optional<double> number() const;
  TextView string() const { return is_string() ? TextView(string_) : std::nullopt; }

  const Array* array() const { return is_array() ? &array_ : nullptr; }
  Array* array() { return is_array() ? &array_ : nullptr; }
  const Object* object() const { return is_object() ? &object_ : nullptr; }
  Object* object() { return is_object() ? &object_ : nullptr; }

  /// An array's items and an object's members; none for every other value.
  std::span<const Value> items() const;
  std::span<const Member> members() const;

  /// An object's member and an array's item; the absent value otherwise.
  const Value& operator[](std::string_view key) const { return is_object() ? object_[key] : absent(); }
  const Value& at(size_t index) const;
  /// The first of these members that is present, even as null.
  const Value& first_of(std::initializer_list<std::string_view> keys) const;
  /// This value when it is present, even as null; otherwise `other`.
  const Value& or_else(const Value& other) const { return is_present() ? *this : other; }

  bool operator==(const Value& other) const;
  /// Whether this is the string `text`.
  bool operator==(const char* text) const { return string() == text; }

 private:
  friend class Object;

  void construct_from(Value&& other) noexcept;
  void destroy() noexcept;

  Type type_;
  bool key_was_repeated_ = false;  // Kept here for its object, in what would be padding.
  union {
    bool bool_;
    uint64_t integer_;
    double double_;
    std::string string_;
    Array array_;
    Object object_;
  };
};

struct Member {
  std::string key;
  Value value;
};

/// Equality for which the absent value counts as null.
inline bool equal_or_both_unset(const Value& a, const Value& b) { return a == b || (!a.has_value() && !b.has_value()); }

/// An array of the bytes as numbers from 0 to 255.
Array array_of_bytes(std::string_view bytes);

/// An array of the values in a list, such as a vector of texts.
template <class List>
Array array_of(const List& values) {
  return Array(std::begin(values), std::end(values));
}

}  // namespace zarvick::json
