/*
 * Reads the clocks, converts between dates and day counts, and takes times out of RFC 3339 texts
 * and version-7 UUIDs. `parse_rfc3339_ms` drives a `Scanner` over the text; a mismatch does not
 * stop it, so the values read count only if `finished` holds at the end. `days_since_epoch`
 * decides whether a date exists, which the scanner's ranges alone cannot tell.
 */
#include "base/time.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/number.h"
#include "base/text.h"

namespace zarvick {
namespace {

namespace chrono = std::chrono;

constexpr int64_t LAST_YEAR = 32'767;
constexpr int64_t DAYS_PER_400_YEARS = 146'097;

/// Reads a date and time from left to right; a mismatch is remembered until `finished` is asked.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool finished() const { return !failed_ && rest_.empty(); }

  // Takes one character if it is among `any_of`. A miss consumes nothing and is not a failure,
  // which lets callers try alternatives.
  bool accept(std::string_view any_of) {
    if (rest_.empty() || !any_of.contains(rest_.front())) return false;
    rest_.remove_prefix(1);
    return true;
  }

  void expect(std::string_view any_of) { failed_ |= !accept(any_of); }

  int number(size_t width, int largest) {
    const std::string_view digits = rest_.substr(0, width);
    rest_.remove_prefix(digits.size());
    const int value = parse_integer<int>(digits).value_or(0);
    // The digit test also refuses a sign, whatever `parse_integer` makes of one, and the width
    // test catches a text that ends early.
    failed_ |= digits.size() != width || !all_bytes(digits, is_ascii_digit) || value > largest;
    return value;
  }

  Date date() {
    const int year = number(4, 9999);
    expect("-");
    const int month = number(2, 12);
    expect("-");
    return {year, month, number(2, 31)};
  }

  int hours_and_minutes() {
    // The hours are read in a statement of their own, because the order of the calls must be the
    // order of the text.
    const int hours = number(2, 23);
    expect(":");
    return hours * 60 + number(2, 59);
  }

  int fraction_ms() {
    int milliseconds = number(1, 9) * 100;
    // The weight runs 10, 1, 0, so digits after the third are consumed but add nothing: ".1239"
    // gives 100 + 20 + 3 + 0 = 123.
    for (int weight = 10; !rest_.empty() && is_ascii_digit(rest_.front()); weight /= 10) {
      milliseconds += number(1, 9) * weight;
    }
    return milliseconds;
  }

  int offset_minutes() {
    if (accept("Zz")) return 0;
    if (accept("+")) return hours_and_minutes();
    expect("-");
    return -hours_and_minutes();
  }

 private:
  std::string_view rest_;
  bool failed_ = false;
};

// Division in C++ rounds towards zero, so a negative remainder takes one more off: -1 ms divided
// by a day gives 0 - 1 = -1, the day before the epoch. The divisor must be positive.
int64_t floor_divide(int64_t value, int64_t divisor) { return value / divisor - (value % divisor < 0); }

}  // namespace

int64_t current_time_ms() { return current_time_ns() / 1'000'000; }

int64_t current_time_ns() {
  return std::max<int64_t>(0, chrono::nanoseconds(chrono::system_clock::now().time_since_epoch()).count());
}

int64_t monotonic_time_ms() {
  return chrono::duration_cast<chrono::milliseconds>(chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_microseconds(int64_t duration) { std::this_thread::sleep_for(chrono::microseconds(duration)); }

std::optional<int64_t> days_since_epoch(Date date) {
  // The range is checked on the 64-bit year, before the cast to int could change it.
  if (date.year < -LAST_YEAR || date.year > LAST_YEAR) return std::nullopt;
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
  const auto day = chrono::year(static_cast<int>(date.year)) / date.month / date.day;
  if (!day.ok()) return std::nullopt;
  return chrono::sys_days(day).time_since_epoch().count();
}

Date date_of(int64_t time_ms) {
  // The calendar repeats every 400 years, which brings any time within the standard library's range.
  const int64_t days = floor_divide(time_ms, MS_PER_DAY);
  const int64_t cycles = floor_divide(days, DAYS_PER_400_YEARS);
  const chrono::year_month_day day(chrono::sys_days(chrono::days(days - cycles * DAYS_PER_400_YEARS)));
  // Day -1 is in cycle -1 with 146,096 days left over, which is 2369-12-31; adding -1 * 400 years
  // gives 1969-12-31.
  return {static_cast<int>(day.year()) + cycles * 400, static_cast<int>(static_cast<unsigned>(day.month())),
          static_cast<int>(static_cast<unsigned>(day.day()))};
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view text) {
  Scanner scanner(text);
  const auto days = days_since_epoch(scanner.date());
  scanner.expect("Tt ");
  const int minutes = scanner.hours_and_minutes();
  scanner.expect(":");
  const int seconds = scanner.number(2, 60);  // 60 is a leap second.
  const int milliseconds = scanner.accept(".") ? scanner.fraction_ms() : 0;
  const int offset = scanner.offset_minutes();
  if (!days || !scanner.finished()) return std::nullopt;
  // The offset is subtracted to reach UTC and may cross midnight: 01:30+02:00 is 90 - 120 = -30
  // minutes, 23:30 of the day before.
  return *days * MS_PER_DAY + ((minutes - offset) * 60 + seconds) * int64_t{1000} + milliseconds;
}

std::optional<int64_t> uuid_v7_timestamp_ms(std::string_view text) {
  const std::string digits = replace_all(text, "-", "");
  if (digits.size() != 32 || !all_bytes(digits, is_ascii_hex_digit) || digits[12] != '7') return std::nullopt;
  // The first 12 hex digits are a 48-bit count of milliseconds, so the value fits: "0000000003e8"
  // is 1000.
  return parse_integer<int64_t>(std::string_view(digits).substr(0, 12), 16);
}

}  // namespace zarvick
