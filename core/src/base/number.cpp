/*
 * Turns text into a double. Where std::from_chars reports a number out of range without giving a
 * value, the digits and the exponent decide between infinity and zero.
 */
#include "base/number.h"

#include <algorithm>
#include <cmath>

namespace zarvick {
namespace {

/// Whether a decimal number that no double can hold is too large rather than too small.
bool overflows(std::string_view number) {
  const size_t mark = std::min(number.find_first_of("eE"), number.size());
  const std::string_view digits = number.substr(0, mark);
  const auto point = static_cast<int64_t>(std::min(digits.find('.'), digits.size()));
  // Positive when the first nonzero digit stands before the point: 1 for "1e400", -3 for "0.001".
  // A minus sign shifts both positions alike.
  const int64_t magnitude = point - static_cast<int64_t>(digits.find_first_of("123456789"));
  if (mark == number.size()) return magnitude > 0;

  const std::string_view exponent = number.substr(mark + 1);
  const auto power = parse_integer<int32_t>(exponent);
  // An exponent too long for int32_t outweighs the digits, so its sign alone decides.
  return power ? magnitude + *power > 0 : !exponent.starts_with('-');
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::invalid_argument || end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc()) return value;
  return std::copysign(overflows(text) ? HUGE_VAL : 0.0, text.starts_with('-') ? -1.0 : 1.0);
}

}  // namespace zarvick
