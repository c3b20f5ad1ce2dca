#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

/// Lists a record's fields once, in their outward order, inside the struct. The list drives its JSON form
/// (json/record.h), its JavaScript object and its reading from a result row (sql/statement.h).
/// A trailing underscore, as in `namespace_`, is not part of the outward name.
#define RECORD_FIELDS(...)                                      \
  static constexpr std::string_view FIELD_NAMES = #__VA_ARGS__; \
  void with_fields(auto&& use) const { use(__VA_ARGS__); }      \
  void with_fields(auto&& use) { use(__VA_ARGS__); }

/// Names the values 0, 1, 2… of an enum, beside it in its namespace. A named enum is stored, bound and written as
/// its name.
#define ENUM_NAMES(Enum, ...) \
  [[maybe_unused]] constexpr auto enum_names(Enum) { return std::to_array<std::string_view>({__VA_ARGS__}); }

namespace zarvick {

template <class T>
concept Record = requires {
  T::FIELD_NAMES;
};

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
  enum_names(value);
};

template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

template <NamedEnum E>
constexpr std::string_view name_of(E value) {
  return enum_names(value)[static_cast<size_t>(value)];
}

/// The value whose name is exactly `name`.
template <NamedEnum E>
constexpr std::optional<E> parse_name(std::string_view name) {
  const auto names = enum_names(E{});
  for (size_t index = 0; index < names.size(); ++index) {
    if (names[index] == name) return static_cast<E>(index);
  }
  return std::nullopt;
}

/// Takes the first name off a comma-separated list of field names.
std::string_view take_field_name(std::string_view& names);

/// "session_id" as "sessionId".
std::string camel_case(std::string_view snake_case_name);

/// Calls `visit(name, field)` for each listed field, in order.
template <class R, class Visit>
void for_each_field(R& record, Visit&& visit) {
  std::string_view names = R::FIELD_NAMES;
  record.with_fields([&](auto&... fields) { (visit(take_field_name(names), fields), ...); });
}

}  // namespace zarvick
