/*
 * Checks time formatting against fixed strings and the current time against loose bounds. The
 * formatting tests build a Time directly from a table of cases, so they depend neither on the
 * clock nor on the zone of the machine.
 */
#include "vyrlog/clock.h"

#include <gtest/gtest.h>

namespace ovpolicy::vyrlog {
namespace {

constexpr std::int64_t kSec = 1'000'000'000;

TEST(FormatTime, LayoutsZonesAndFractions) {
  // 2025-03-04T05:06:07.089999999 in the zone given.
  const std::int64_t utc = 1741064767 * kSec + 89'999'999;
  // The rows share one instant, so they differ by offset and layout alone: -19800 seconds moves
  // 05:06:07 back to 23:36:07 on the day before.
  const struct {
    std::int32_t offset;
    std::string_view layout;
    const char* want;
  } cases[] = {
      {0, kPlainTimeLayout, "2025-03-04T05:06:07.089Z"},
      {3600, kPlainTimeLayout, "2025-03-04T06:06:07.089+0100"},
      {-(5 * 3600 + 30 * 60), kPlainTimeLayout, "2025-03-03T23:36:07.089-0530"},
      {0, kJsonTimeLayout, "2025-03-04T05:06:07.089999Z"},
      {-(5 * 3600 + 30 * 60), kJsonTimeLayout, "2025-03-03T23:36:07.089999-05:30"},
      {3600, kRFC3339Layout, "2025-03-04T06:06:07+01:00"},
      {0, "2006-01-02T15:04:05-0700", "2025-03-04T05:06:07+0000"},
      {0, "Mon Jan _2 3:4:5 PM 06 .999999999 Z07", "Tue Mar  4 5:6:7 AM 25 .089999999 Z"},
      {7200, "Monday January 2 03pm -07", "Tuesday March 4 07am +02"},
      {0, "15:04:05.000000000 15:04:05,000", "05:06:07.089999999 05:06:07,089"},
      {0, "5.0001", "7.0003"},  // a run of zeros followed by a digit is no fraction
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(Time{utc, c.offset}, c.layout), c.want) << c.layout;
  }
}

TEST(FormatTime, DatesAcrossTheCalendar) {
  // These rows sit where calendar arithmetic can slip: both sides of 1970, the leap day of 2000,
  // and 1900 and 2100, which are not leap years.
  const struct {
    std::int64_t secs;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00 Thu"},           {-1, "1969-12-31T23:59:59 Wed"},
      {951782400, "2000-02-29T00:00:00 Tue"},   {4107542400, "2100-03-01T00:00:00 Mon"},
      {-2208988800, "1900-01-01T00:00:00 Mon"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(Time{c.secs * kSec, 0}, "2006-01-02T15:04:05 Mon"), c.want) << c.secs;
  }
  // A fraction before 1970 still counts forward from the second before.
  EXPECT_EQ(FormatTime(Time{-kSec / 4, 0}, "15:04:05.000"), "23:59:59.750");
}

TEST(Now, CarriesTheLocalOffset) {
  const Time t = Now();
  // Assumes the machine's clock is set roughly right; the offset bounds below run from -12:00 to
  // +14:00.
  EXPECT_GT(t.UnixNanos, 1'600'000'000 * kSec);
  EXPECT_LE(t.OffsetSeconds, 14 * 3600);
  EXPECT_GE(t.OffsetSeconds, -12 * 3600);
}

}  // namespace
}  // namespace ovpolicy::vyrlog
