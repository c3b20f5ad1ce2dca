#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "json/parse.h"
#include "json/value.h"
#include "json/write.h"

// Typed values to and from JSON: records that list their fields (`RECORD_FIELDS`), named enums, optionals, lists,
// sets, maps with text keys, scalars and `Value` itself. A type with a form of its own has the members
// `void append_json(std::string& out) const` and `static Result<T> from_json(const Value&)`, or one of them; one read
// from texts with long lists may also have `static Result<T> parse_json(std::string_view)`, which `parse_as` prefers.

namespace zarvick::json {

/// Where a record's JSON departs from the usual; declare it as `static constexpr json::Form JSON_FORM{…}`.
/// Usually every field is written, absent ones as null, and reading ignores unknown keys, refuses a known key given
/// twice and requires every field that is not an optional.
struct Form {
  bool camel_case = false;
  bool refuse_unknown_keys = false;
  /// Also reads an array of the field values in order.
  bool array_form = false;
  /// Fields that keep their default when their key is missing, as in "legacy, partial"; "*" for all.
  std::string_view defaulted = {};
  /// Fields that are not written while they are absent, empty or false; "*" for all. They count as defaulted.
  std::string_view omitted = {};
};

/// Text that is JSON already and is written as it stands.
struct Raw {
  std::string text;

  void append_json(std::string& out) const { out += text; }
};

namespace detail {

template <class T>
concept Text = std::is_convertible_v<const T&, std::string_view>;
template <class T>
concept Map = requires {
  typename T::mapped_type;
};
template <class T>
concept List = !Text<T> && !Map<T> && !std::is_same_v<T, Object> && requires(const T& list) {
  std::begin(list);
};

template <class T>
constexpr Form form_of() {
  if constexpr (requires { T::JSON_FORM; }) return T::JSON_FORM;
  return {};
}

template <class T>
bool is_vacant(const T& value) {
  if constexpr (IS_OPTIONAL<T> || std::is_same_v<T, bool>)
    return !value;
  else if constexpr (requires { value.empty(); })
    return value.empty();
  else
    return false;
}

bool lists_field(std::string_view names, std::string_view name);
void append_separator(std::string& out);
void append_key(std::string& out, std::string_view key, bool as_camel_case = false);
Failure invalid_type(const Value& found, std::string_view expected);
Failure unknown_variant(std::string_view found, std::span<const std::string_view> names);
Result<void> check_record_shape(const Value& value, std::string_view field_names, const Form& form);
/// The value of field number `index`; null when the field keeps its default.
Result<const Value*> find_field(const Value& record, size_t index, std::string_view name, const Form& form,
                                bool is_optional);

}  // namespace detail

/// Appends the compact JSON of `value`. Records keep their declared order.
template <class T>
void append(std::string& out, const T& value) {
  if constexpr (requires { value.append_json(out); }) {
    value.append_json(out);
  } else if constexpr (IS_OPTIONAL<T>) {
    value ? append(out, *value) : void(out += "null");
  } else if constexpr (NamedEnum<T>) {
    append_string(out, name_of(value));
  } else if constexpr (Record<T>) {
    static constexpr Form FORM = detail::form_of<T>();
    out += '{';
    for_each_field(value, [&](std::string_view name, const auto& field) {
      if (detail::lists_field(FORM.omitted, name) && detail::is_vacant(field)) return;
      detail::append_key(out, name, FORM.camel_case);
      append(out, field);
    });
    out += '}';
  } else if constexpr (detail::Map<T>) {
    out += '{';
    for (const auto& [key, entry] : value) {
      detail::append_key(out, key);
      append(out, entry);
    }
    out += '}';
  } else if constexpr (detail::List<T>) {
    out += '[';
    for (const auto& item : value) {
      detail::append_separator(out);
      append(out, item);
    }
    out += ']';
  } else if constexpr (detail::Text<T> && !std::is_null_pointer_v<T>) {
    append_string(out, value);
  } else {
    append_value(out, value);
  }
}

template <class T>
std::string to_text(const T& value) {
  std::string text;
  append(text, value);
  return text;
}

/// As a free value, whose keys are sorted.
template <class T>
Value to_value(const T& value) {
  if constexpr (requires(std::string & out) { value.append_json(out); }) {
    return parse_or_absent(to_text(value));
  } else if constexpr (IS_OPTIONAL<T>) {
    return value ? to_value(*value) : Value();
  } else if constexpr (NamedEnum<T>) {
    return name_of(value);
  } else if constexpr (Record<T>) {
    static constexpr Form FORM = detail::form_of<T>();
    Object members;
    for_each_field(value, [&](std::string_view name, const auto& field) {
      if (detail::lists_field(FORM.omitted, name) && detail::is_vacant(field)) return;
      members.set(FORM.camel_case ? camel_case(name) : name, to_value(field));
    });
    return members;
  } else if constexpr (detail::Map<T>) {
    std::vector<Member> members;
    for (const auto& [key, entry] : value) members.push_back({std::string(key), to_value(entry)});
    return Object(std::move(members));
  } else if constexpr (detail::List<T>) {
    Array items;
    for (const auto& item : value) items.push_back(to_value(item));
    return items;
  } else {
    return Value(value);
  }
}

/// Writes an object whose members keep the order in which they are added.
class ObjectWriter {
 public:
  template <class T>
  ObjectWriter& add(std::string_view key, const T& value) {
    detail::append_key(text_, key);
    append(text_, value);
    return *this;
  }

  std::string text() const { return text_ + '}'; }
  void append_json(std::string& out) const { out.append(text_) += '}'; }

 private:
  std::string text_ = "{";
};

template <class T>
Result<T> read(const Value& value);

/// Reads the listed fields of a record, for a `from_json` that adds checks of its own.
template <Record T>
Result<T> read_fields(const Value& value) {
  static constexpr Form FORM = detail::form_of<T>();
  Result<void> status = detail::check_record_shape(value, T::FIELD_NAMES, FORM);
  T record{};
  size_t index = 0;
  const auto read_field = [&]<class Field>(std::string_view name, Field& field) -> Result<void> {
    const Value* found = TRY(detail::find_field(value, index++, name, FORM, IS_OPTIONAL<Field>));
    if (found) field = TRY(read<Field>(*found));
    return {};
  };
  for_each_field(record, [&](std::string_view name, auto& field) {
    if (status) status = read_field(name, field);
  });
  if (!status) return fail(std::move(status.error()));
  return record;
}

/// Reads a typed value, refusing every value of another JSON type and integers out of range.
template <class T>
Result<T> read(const Value& value) {
  if constexpr (requires { T::from_json(value); }) {
    return T::from_json(value);
  } else if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (IS_OPTIONAL<T>) {
    if (!value.has_value()) return T();
    return T(std::in_place, TRY(read<typename T::value_type>(value)));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_bool()) return value.is_true();
    return detail::invalid_type(value, "a boolean");
  } else if constexpr (std::is_integral_v<T>) {
    if (const auto number = value.unsigned_integer(); number && std::in_range<T>(*number)) return T(*number);
    if (const auto number = value.integer(); number && std::in_range<T>(*number)) return T(*number);
    return detail::invalid_type(value, fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8));
  } else if constexpr (std::is_same_v<T, double>) {
    if (value.is_number()) return *value.number();
    return detail::invalid_type(value, "a number");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return std::string(*value.string());
    return detail::invalid_type(value, "a string");
  } else if constexpr (std::is_same_v<T, Object>) {
    if (value.is_object()) return *value.object();
    return detail::invalid_type(value, "a map");
  } else if constexpr (NamedEnum<T>) {
    if (!value.is_string()) return detail::invalid_type(value, "a string");
    if (const auto named = parse_name<T>(*value.string())) return *named;
    return detail::unknown_variant(*value.string(), enum_names(T{}));
  } else if constexpr (Record<T>) {
    return read_fields<T>(value);
  } else if constexpr (detail::Map<T>) {
    if (!value.is_object()) return detail::invalid_type(value, "a map");
    T map;
    for (const auto& [key, entry] : value.members()) map.emplace(key, TRY(read<typename T::mapped_type>(entry)));
    return map;
  } else {
    if (!value.is_array()) return detail::invalid_type(value, "a sequence");
    T list;
    for (const Value& item : value.items()) list.insert(list.end(), TRY(read<typename T::value_type>(item)));
    return list;
  }
}

/// Reads a value from a text, but the items of its list at `place` one at a time, as they are parsed, into the list
/// that `items_of(value)` names, so that a long list is never held whole as values beside what is read of it.
template <class T, class Item, class ItemsOf>
Result<T> parse_as_streaming(std::string_view text, const ListPlace& place, const ItemsOf& items_of) {
  std::vector<Item> items;
  const ItemTaker take = [&](Value item) -> Result<void> {
    items.push_back(TRY(read<Item>(item)));
    return {};
  };
  T value = TRY(read<T>(TRY(parse_streaming(text, place, take))));
  items_of(value) = std::move(items);
  return value;
}

/// A type with `static Result<T> parse_json(std::string_view text)` is read by it.
template <class T>
Result<T> parse_as(std::string_view text) {
  if constexpr (requires { T::parse_json(text); })
    return T::parse_json(text);
  else
    return read<T>(TRY(parse(text)));
}

}  // namespace zarvick::json
