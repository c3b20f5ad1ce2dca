#pragma once

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/record.h"
#include "frame/host_error.h"

namespace zarvick::binding {

/// Where a record's JavaScript object departs from the usual; each member lists field names, as in "cwd, title".
/// Usually every field is a property under its name in camel case, in the listed order, and an absent one is left out.
struct ObjectForm {
  /// Not written at all.
  std::string_view hidden = {};
  /// Integers that are written as booleans.
  std::string_view flags = {};
  /// Written as `null` when absent.
  std::string_view nullable = {};
};

/// Specialise it before the first function that answers with a `T`.
template <class T>
inline constexpr ObjectForm OBJECT_FORM = {};

/// Writes C++ values as JavaScript values, on the JavaScript thread: booleans, numbers, texts, named enums, records,
/// lists of these, and `std::monostate` as `undefined`. After a failure it writes null pointers until `finish` tells.
class Writer {
 public:
  explicit Writer(napi_env env) : env_(env) {}

  template <class T>
  napi_value write(const T& value) {
    if constexpr (std::is_same_v<T, bool>)
      return make(napi_get_boolean, value);
    else if constexpr (std::is_arithmetic_v<T>)
      return make(napi_create_double, static_cast<double>(value));
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
      return write_text(value);
    else if constexpr (NamedEnum<T>)
      return write_text(name_of(value));
    else if constexpr (IS_OPTIONAL<T>)
      return value ? write(*value) : make(napi_get_null);
    else if constexpr (std::is_same_v<T, std::monostate>)
      return make(napi_get_undefined);
    else if constexpr (Record<T>)
      return write_record(value);
    else
      return write_list(value);
  }

  /// The value, unless any writing has failed.
  HostResult<napi_value> finish(napi_value value) const;

 private:
  struct Property {
    std::string name;
    bool hidden;
    bool flag;
    bool nullable;
  };

  static std::vector<Property> plan_properties(std::string_view field_names, const ObjectForm& form);

  template <class T>
  napi_value write_record(const T& record) {
    static const std::vector<Property> PROPERTIES = plan_properties(T::FIELD_NAMES, OBJECT_FORM<T>);
    napi_value object = nullptr;
    record.with_fields([&](const auto&... fields) {
      auto property = PROPERTIES.begin();
      const std::array values{write_field(*property++, fields)...};
      object = write_object(PROPERTIES, values);
    });
    return object;
  }

  /// A null pointer leaves the property out.
  template <class T>
  napi_value write_field(const Property& property, const T& field) {
    if (property.hidden) return nullptr;
    if constexpr (IS_OPTIONAL<T>) {
      if (field) return write_field(property, *field);
      if (!property.nullable) return nullptr;
    } else if constexpr (std::integral<T>) {
      if (property.flag) return write(field != 0);
    }
    return write(field);
  }

  template <class List>
  napi_value write_list(const List& list) {
    napi_value array = make(napi_create_array_with_length, std::size(list));
    uint32_t index = 0;
    for (const auto& item : list) note(napi_set_element(env_, array, index++, write(item)));
    return array;
  }

  napi_value write_text(std::string_view text);
  napi_value write_object(std::span<const Property> properties, std::span<const napi_value> values);

  napi_value make(auto create, auto... arguments) {
    napi_value value = nullptr;
    if (status_ == napi_ok) status_ = create(env_, arguments..., &value);
    return value;
  }

  void note(napi_status status) {
    if (status_ == napi_ok) status_ = status;
  }

  napi_env env_;
  napi_status status_ = napi_ok;
};

}  // namespace zarvick::binding
