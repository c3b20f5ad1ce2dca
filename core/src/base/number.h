#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zarvick {

/// The whole text as an integer in range: an optional sign and digits, without blanks or a radix prefix.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text, int base = 10) {
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// The whole text as a double. "inf" and "nan" parse; a number too large is infinite and one too small is zero.
std::optional<double> parse_double(std::string_view text);

/// The value when `To` can hold it.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

/// The nearest value that `To` can hold.
template <std::integral To, std::integral From>
constexpr To saturating_cast(From value) {
  if (std::in_range<To>(value)) return static_cast<To>(value);
  return value > 0 ? std::numeric_limits<To>::max() : std::numeric_limits<To>::min();
}

/// Truncates towards zero and saturates; NaN is 0.
template <std::integral To>
constexpr To saturating_cast(double value) {
  if (value != value) return 0;
  if (value >= static_cast<double>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  if (value <= static_cast<double>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  return static_cast<To>(value);
}

template <std::integral T>
constexpr std::optional<T> checked_add(T a, std::type_identity_t<T> b) {
  if (__builtin_add_overflow(a, b, &a)) return std::nullopt;
  return a;
}

template <std::integral T>
constexpr std::optional<T> checked_sub(T a, std::type_identity_t<T> b) {
  if (__builtin_sub_overflow(a, b, &a)) return std::nullopt;
  return a;
}

template <std::integral T>
constexpr std::optional<T> checked_mul(T a, std::type_identity_t<T> b) {
  if (__builtin_mul_overflow(a, b, &a)) return std::nullopt;
  return a;
}

template <std::integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  return checked_add(a, b).value_or(b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
}

template <std::integral T>
constexpr T saturating_sub(T a, std::type_identity_t<T> b) {
  return checked_sub(a, b).value_or(b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
}

template <std::integral T>
constexpr T saturating_mul(T a, std::type_identity_t<T> b) {
  return checked_mul(a, b).value_or((a > 0) == (b > 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
}

/// The smaller (larger) of the values that are present.
template <class T>
constexpr std::optional<T> min_present(std::optional<T> a, std::type_identity_t<std::optional<T>> b) {
  return !a || (b && *b < *a) ? b : a;
}

template <class T>
constexpr std::optional<T> max_present(std::optional<T> a, std::type_identity_t<std::optional<T>> b) {
  return !a || (b && *b > *a) ? b : a;
}

}  // namespace zarvick
