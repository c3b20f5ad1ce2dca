#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvick {

inline constexpr int64_t MS_PER_DAY = 86'400'000;

/// The wall clock since the Unix epoch; 0 when it reads earlier.
int64_t current_time_ms();
int64_t current_time_ns();

/// A clock that never goes back, from an arbitrary start.
int64_t monotonic_time_ms();

void sleep_microseconds(int64_t duration);

/// A day of the proleptic Gregorian calendar.
struct Date {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
};

/// Days since the epoch; absent for a day that does not exist.
std::optional<int64_t> days_since_epoch(Date date);
/// The day, in UTC, of a time in milliseconds.
Date date_of(int64_t time_ms);

/// An RFC 3339 date and time with its offset, floored to milliseconds. "T", "t" or a blank separates the two.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

/// The time that a version-7 UUID carries, written with or without hyphens.
std::optional<int64_t> uuid_v7_timestamp_ms(std::string_view text);

}  // namespace zarvick
