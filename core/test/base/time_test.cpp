/*
 * Checks the reading of RFC 3339 times into milliseconds since the epoch, the date of a moment
 * before the epoch, and the time inside version 7 UUIDs.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace zarvick {
namespace {

TEST(Time, ParsesRfc3339) {
  // Digits beyond milliseconds are cut off, not rounded: 23:59:59.9999 is -1000 + 999 = -1, where
  // rounding would give 0.
  const std::pair<std::string_view, std::optional<int64_t>> CASES[] = {
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2024-02-29 01:00:00.98765+01:00", 1'709'164'800'987},
      {"2024-02-28t23:30:00.5-00:30", 1'709'164'800'500},
      {"1969-12-31T23:59:59.9999z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00", std::nullopt},
      {"2024-02-29T24:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00.Z", std::nullopt},
      {"2024-02-29T00:00:00+0100", std::nullopt},
      {"2024-02-29T00:00:00Z ", std::nullopt},
      {"2024-02-29", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, time] : CASES) EXPECT_EQ(parse_rfc3339_ms(text), time) << text;
}

TEST(Time, FindsTheDayBeforeTheEpoch) {
  const Date date = date_of(-1);
  EXPECT_EQ(std::tuple(date.year, date.month, date.day), std::tuple(1969, 12, 31));
}

TEST(Time, ReadsOnlyVersion7Uuids) {
  // The first 48 bits, twelve hex digits, are the time; the digit after them is the version.
  EXPECT_EQ(uuid_v7_timestamp_ms("017F22E2-79B0-7CC3-98C4-DC0C0C07398F"), 0x017F22E279B0);
  EXPECT_EQ(uuid_v7_timestamp_ms("017f22e2-79b0-4cc3-98c4-dc0c0c07398f"), std::nullopt);
}

}  // namespace
}  // namespace zarvick
