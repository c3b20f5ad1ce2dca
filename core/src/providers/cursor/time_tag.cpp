/*
 * Turns a worded date and time into milliseconds since the epoch. parse_time_tag splits the text
 * at its commas, parse_date turns the date into days, and parse_zoned_time turns the rest into
 * seconds, already shifted to UTC. Each step returns nothing for text it does not accept, and one
 * such part makes the whole result absent.
 */
#include "providers/cursor/time_tag.h"

#include <algorithm>

#include "base/number.h"
#include "base/text.h"
#include "base/time.h"

namespace zarvick::cursor {
namespace {

constexpr std::string_view MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
// Within these years the milliseconds computed in parse_time_tag stay below 10^16 either way,
// which int64_t holds.
constexpr int32_t FIRST_YEAR = -262'143;
constexpr int32_t LAST_YEAR = 262'142;
constexpr int64_t SECONDS_PER_DAY = 86'400;

std::optional<int64_t> number_up_to(std::string_view text, uint32_t most) {
  const auto number = parse_integer<uint32_t>(text);
  // An absent number compares as less than any value, so a failed parse passes this test and is
  // returned still absent.
  return number <= most ? number : std::nullopt;
}

/// Days since the epoch.
std::optional<int64_t> parse_date(std::string_view month_and_day, std::string_view year_text) {
  const auto parts = split_once(month_and_day, " ");
  if (!parts) return std::nullopt;
  // Three letters decide, in any case, so "December" counts as "dec".
  const auto month = std::ranges::find(MONTHS, ascii_lower(trim(parts->first).substr(0, 3)));
  const auto day = number_up_to(trim(parts->second), 31);
  const auto year = parse_integer<int32_t>(trim(year_text));
  // An absent year compares below FIRST_YEAR and is rejected here, before it is dereferenced.
  if (month == std::end(MONTHS) || !day || year < FIRST_YEAR || year > LAST_YEAR) return std::nullopt;
  return days_since_epoch({*year, static_cast<int>(month - MONTHS) + 1, static_cast<int>(*day)});
}

std::optional<int64_t> parse_hour(std::string_view text, TextView meridiem) {
  if (!meridiem) return number_up_to(text, 23);
  const auto hour = number_up_to(text, 12);
  const std::string half = ascii_upper(*meridiem);
  if (hour < 1 || !is_one_of(half, {"AM", "PM"})) return std::nullopt;
  // The remainder sends 12 to 0: 12 AM is 0, 12 PM is 12 and 3 PM is 15.
  return *hour % 12 + (half == "PM" ? 12 : 0);
}

/// Seconds since midnight.
std::optional<int64_t> parse_clock_time(std::string_view text) {
  const auto words = split_words(text);
  const auto parts = split(words.empty() ? "" : words.front(), ":");
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  const auto hour = parse_hour(parts[0], words.size() > 1 ? TextView(words[1]) : std::nullopt);
  const auto minute = number_up_to(parts[1], 59);
  const auto second = parts.size() == 3 ? number_up_to(parts[2], 59) : 0;
  if (!hour || !minute || !second) return std::nullopt;
  return *hour * 3600 + *minute * 60 + *second;
}

// Digits only, so a second sign, as in "UTC+-1", is refused.
std::optional<int64_t> parse_offset_component(std::string_view text, uint32_t most) {
  return all_bytes(trim(text), is_ascii_digit) ? number_up_to(trim(text), most) : std::nullopt;
}

/// Seconds ahead of UTC.
std::optional<int64_t> parse_utc_offset(std::string_view zone) {
  if (zone.starts_with("UTC") || zone.starts_with("GMT")) zone.remove_prefix(3);
  // A bare "UTC" ends here, before front() would read an empty view.
  if (zone.empty()) return 0;
  const char sign = zone.front();
  zone.remove_prefix(1);
  const auto parts = split_once(zone, ":");
  const auto hours = parse_offset_component(parts ? parts->first : zone, 23);
  const auto minutes = parts ? parse_offset_component(parts->second, 59) : 0;
  if ((sign != '+' && sign != '-') || !hours || !minutes) return std::nullopt;
  // The sign covers the minutes too: "UTC-3:30" is -(10800 + 1800) = -12600.
  return (sign == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
}

/// Seconds from the day's midnight in UTC, of "10:23 AM (UTC+1)".
std::optional<int64_t> parse_zoned_time(std::string_view text) {
  const auto parts = split_once(text, "(");
  const TextView zone = parts ? strip_suffix(trim_end(parts->second), ")") : std::nullopt;
  if (!zone) return std::nullopt;
  const auto clock = parse_clock_time(parts->first);
  const auto offset = parse_utc_offset(trim(*zone));
  // "10:23 AM (UTC+1)" is 37380 - 3600 = 33780. The result may fall outside the day: 0:30 at UTC+1
  // gives -1800, in the day before.
  return clock && offset ? std::optional(*clock - *offset) : std::nullopt;
}

}  // namespace

std::optional<int64_t> parse_time_tag(std::string_view text) {
  auto date = split_once(trim(text), ", ");
  // "Thursday" is all letters and is dropped without being compared with the date. "Dec 18" has a
  // space and digits, so it stays as the date.
  const bool has_weekday = date && all_bytes(date->first, is_ascii_letter);
  if (has_weekday) date = split_once(date->second, ", ");
  const auto year_and_time = date ? split_once(date->second, ", ") : std::nullopt;
  if (!year_and_time) return std::nullopt;
  const auto days = parse_date(date->first, year_and_time->first);
  const auto seconds = parse_zoned_time(year_and_time->second);
  return days && seconds ? std::optional((*days * SECONDS_PER_DAY + *seconds) * 1000) : std::nullopt;
}

}  // namespace zarvick::cursor
