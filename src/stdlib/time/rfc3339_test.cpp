/*
 * Tests both timestamp readers and the conversions around them. Tables of refused texts pin the
 * exact messages, and so also the order in which the fields are checked. Known instants and
 * generated ones then check the calendar arithmetic, the generated ones by going from an instant
 * to fields, to text and back again.
 */
#include "stdlib/time/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace ovpolicy::stdlib::time {
namespace {

struct Row {
  const char* in;
  const char* message;  // after "not a valid RFC3339 timestamp"
};

// Each quoted remainder shows where the reader stood when it gave up: for a bad field it starts at
// the field's first byte, for a bad separator just after the digits already taken.
TEST(RFC3339LenientTest, EveryMessageRow) {
  const Row rows[] = {
      // Only a reason.
      {"2024-02-30T00:00:00Z", ": day out of range"},
      {"2023-02-29T00:00:00Z", ": day out of range"},
      {"2024-04-31T00:00:00Z", ": day out of range"},
      {"2024-01-00T00:00:00Z", ": day out of range"},
      {"2024-01-32T00:00:00Z", ": day out of range"},
      // A separator not found, text remaining.
      {"2024/01/01T00:00:00Z", ": found \"/01/01T00:00:00Z\" where \"-\" is expected"},
      {"2024-01/01T00:00:00Z", ": found \"/01T00:00:00Z\" where \"-\" is expected"},
      {"2024-011-01T00:00:00Z", ": found \"1-01T00:00:00Z\" where \"-\" is expected"},
      {"2024-01-01T00.00:00Z", ": found \".00:00Z\" where \":\" is expected"},
      {"2024-01-01T123:00:00Z", ": found \"3:00:00Z\" where \":\" is expected"},
      {"2024-01-01T00:00-00Z", ": found \"-00Z\" where \":\" is expected"},
      // A separator missing at the end.
      {"2024", ": end of string where \"-\" is expected"},
      {"2024-01", ": end of string where \"-\" is expected"},
      {"2024-01-01T00", ": end of string where \":\" is expected"},
      {"2024-01-01T00:00", ": end of string where \":\" is expected"},
      // The time introducer.
      {"2024-01-01", ": missing required time introducer 'T'"},
      {"2024-01-01 00:00:00Z", ": missing required time introducer 'T'"},
      {"2024-01-01t00:00:00Z", ": missing required time introducer 'T'"},
      // A field that cannot be read or is out of range.
      {"20", ": cannot use \"20\" as year"},
      {"2a24-01-01T00:00:00Z", ": cannot use \"2a24-01-01T00:00:00Z\" as year"},
      {"2024-13-01T00:00:00Z", ": cannot use \"13-01T00:00:00Z\" as month"},
      {"2024-00-01T00:00:00Z", ": cannot use \"00-01T00:00:00Z\" as month"},
      {"2024-1-01T00:00:00Z", ": cannot use \"1-01T00:00:00Z\" as month"},
      {"2024-01-xxT00:00:00Z", ": cannot use \"xxT00:00:00Z\" as day of month"},
      {"2024-01-1T00:00:00Z", ": cannot use \"1T00:00:00Z\" as day of month"},
      {"2024-01-01T24:00:00Z", ": cannot use \"24:00:00Z\" as hour"},
      {"2024-01-01Tx:00:00Z", ": cannot use \"x:00:00Z\" as hour"},
      {"2024-01-01T00:60:00Z", ": cannot use \"60:00Z\" as minute"},
      {"2024-01-01T00:0:00Z", ": cannot use \"0:00Z\" as minute"},
      {"2024-01-01T00:00:60Z", ": cannot use \"60Z\" as second"},
      {"2024-01-01T00:00:0Z", ": cannot use \"0Z\" as second"},
      {"2024-01-01T00:00:00z", ": cannot use \"z\" as UTC offset"},
      {"2024-01-01T00:00:00+1:00", ": cannot use \"+1:00\" as UTC offset"},
      {"2024-01-01T00:00:00+0100", ": cannot use \"+0100\" as UTC offset"},
      {"2024-01-01T00:00:00*01:00", ": cannot use \"*01:00\" as UTC offset"},
      {"2024-01-01T00:00:00+0a:00", ": cannot use \"+0a:00\" as UTC offset"},
      {"2024-01-01T00:00:00.Z", ": cannot use \".Z\" as UTC offset"},
      {"2024-01-01T00:00:00Zjunk", ": cannot use \"junk\" as timestamp segment"},
      {"2024-01-01T00:00:00+01:00 ", ": cannot use \" \" as timestamp segment"},
      // A field missing at the end.
      {"", ": end of string before year"},
      {"2024-", ": end of string before month"},
      {"2024-01-", ": end of string before day of month"},
      {"2024-01-01T", ": end of string before hour"},
      {"2024-01-01T00:", ": end of string before minute"},
      {"2024-01-01T00:00:", ": end of string before second"},
      {"2024-01-01T00:00:00", ": end of string before UTC offset"},
      // Bytes that need escapes are quoted.
      {"2024-01-01T00:00:00Z\n", ": cannot use \"\\n\" as timestamp segment"},
  };
  for (const Row& r : rows) {
    auto got = ParseRFC3339Lenient(r.in);
    ASSERT_FALSE(got.ok()) << r.in;
    // The whole message is compared, so a change of wording or of the quoted remainder fails the
    // row.
    EXPECT_EQ(got.error().Message(), std::string(kNotRFC3339) + r.message) << r.in;
  }
}

std::int64_t Seconds(const char* text) {
  auto got = ParseRFC3339Lenient(text);
  EXPECT_TRUE(got.ok()) << text << ": " << (got.ok() ? "" : got.error().Message());
  // The failure is already recorded above; -1 only lets the test carry on, and is itself a valid
  // count of seconds.
  return got.ok() ? got.value().Seconds : -1;
}

TEST(RFC3339LenientTest, InstantsAndLeniencies) {
  EXPECT_EQ(Seconds("1970-01-01T00:00:00Z"), 0);
  // A leap day is the last day of a year counted from March, at day index 365.
  EXPECT_EQ(Seconds("2024-02-29T12:34:56Z"), 1709210096);
  // January of year 0 counts as part of year -1, which takes the branch for negative years in
  // `DaysFromCivil`.
  EXPECT_EQ(Seconds("0000-01-01T00:00:00Z"), -62167219200);
  EXPECT_EQ(Seconds("9999-12-31T23:59:59Z"), 253402300799);
  // One-digit hour, both fraction separators, offsets up to 99:99.
  EXPECT_EQ(Seconds("2024-01-01T1:00:00Z"), Seconds("2024-01-01T01:00:00Z"));
  // One hour east of UTC, 01:00 local is midnight UTC.
  EXPECT_EQ(Seconds("2024-01-01T01:00:00+01:00"), Seconds("2024-01-01T00:00:00Z"));
  // An offset hour of 24 is accepted here and moves the instant back one full day.
  EXPECT_EQ(Seconds("2024-01-02T00:00:00+24:00"), Seconds("2024-01-01T00:00:00Z"));
  // A western offset adds to the UTC time, here 356400 + 5940 = 362340 seconds.
  EXPECT_EQ(Seconds("2024-01-01T00:00:00-99:99"),
            Seconds("2024-01-01T00:00:00Z") + 99 * 3600 + 99 * 60);
  auto comma = ParseRFC3339Lenient("2024-01-01T00:00:00,5Z");
  ASSERT_TRUE(comma.ok());
  // A single digit is scaled to nine places.
  EXPECT_EQ(comma.value().Nanos, 500000000);
  auto longFraction = ParseRFC3339Lenient("2024-01-01T00:00:00.1234567891234Z");
  ASSERT_TRUE(longFraction.ok());
  // The last four digits of the thirteen are dropped.
  EXPECT_EQ(longFraction.value().Nanos, 123456789);
  // With equal seconds, the nanoseconds decide the order.
  EXPECT_EQ(ParseRFC3339Lenient("2024-01-01T00:00:00.000000001Z")
                .value()
                .Compare(ParseRFC3339Lenient("2024-01-01T00:00:00Z").value()),
            1);
}

}  // namespace
}  // namespace ovpolicy::stdlib::time

namespace ovpolicy::stdlib::time {
namespace {

TEST(RFC3339StrictTest, DiffersFromTheLenientReaderOnlyWhereItMust) {
  struct Row {
    const char* in;
    const char* message;  // after "not a valid RFC3339 timestamp: "; empty: accepted
  };
  // An empty rest, as after "T" or "00:", is a run of zero digits, so the strict reader reports
  // the digit count and not the end of the string. A comma with no digit after it is not taken as
  // a fraction, so it is reported as a bad offset.
  const Row rows[] = {
      {"2024-01-01T1:00:00Z", "hour must have exactly two digits"},
      {"2024-01-01T123:00:00Z", "hour must have exactly two digits"},
      {"2024-01-01Tx:00:00Z", "hour must have exactly two digits"},
      {"2024-01-01T", "hour must have exactly two digits"},
      {"2024-01-01T24:00:00Z", "hour must be between 0 and 23 inclusive"},
      {"2024-01-01T00:0:00Z", "minute must have exactly two digits"},
      {"2024-01-01T00:000:00Z", "minute must have exactly two digits"},
      {"2024-01-01T00:", "minute must have exactly two digits"},
      {"2024-01-01T00:60:00Z", "cannot use \"60:00Z\" as minute"},
      {"2024-01-01T00:00:00,5Z", "cannot use \",\" as timestamp segment"},
      {"2024-01-01T00:00:00,Z", "cannot use \",Z\" as UTC offset"},
      {"2024-01-01T00:00:00+24:00", "cannot use \"+24:00\" as UTC offset"},
      {"2024-01-01T00:00:00-00:60x", "cannot use \"-00:60\" as UTC offset"},
      {"2024-13-01T00:00:00Z", "cannot use \"13-01T00:00:00Z\" as month"},
      {"2024-02-30T00:00:00Z", "day out of range"},
      {"2024-01-01T00:00:00Zjunk", "cannot use \"junk\" as timestamp segment"},
      {"2024-01-01T23:59:59.999999999-23:59", ""},
      {"2024-02-29T00:00:00.5Z", ""},
  };
  for (const Row& r : rows) {
    auto got = ParseRFC3339Strict(r.in);
    // Rows with an empty message must be accepted and have no error to compare.
    if (*r.message == '\0') {
      EXPECT_TRUE(got.ok()) << r.in;
      continue;
    }
    ASSERT_FALSE(got.ok()) << r.in;
    EXPECT_EQ(got.error().Message(), std::string(kNotRFC3339) + ": " + r.message) << r.in;
  }
}

TEST(RFC3339StrictTest, FieldsAsWrittenAndTheirInstant) {
  auto t = ParseRFC3339Strict("2024-02-29T13:05:09.25+05:30");
  ASSERT_TRUE(t.ok());
  const Timestamp& ts = t.value();
  // The fields stay in local time as written; nothing is shifted to UTC.
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Month, 2);
  EXPECT_EQ(ts.Day, 29);
  EXPECT_EQ(ts.Hour, 13);
  EXPECT_EQ(ts.Minute, 5);
  EXPECT_EQ(ts.Second, 9);
  EXPECT_EQ(ts.Nanos, 250000000);
  // 05:30 east is 19800 seconds.
  EXPECT_EQ(ts.Offset, 5 * 3600 + 30 * 60);
  EXPECT_EQ(ts.Weekday(), 4);  // a Thursday
  // 13:05:09 less 05:30 is 07:35:09, and the fraction must survive on both sides.
  EXPECT_EQ(ts.ToInstant().Compare(ParseRFC3339Lenient("2024-02-29T07:35:09.25Z").value()), 0);
}

// Every instant of years 0000 to 9999 written at any offset reads back as itself, and its
// weekday steps by one a day.
TEST(RFC3339StrictTest, AtOffsetRoundTrips) {
  // With a fixed seed, a failing case comes back on the next run.
  std::mt19937_64 rng(3339);
  // The first second of year 0000 and the last of year 9999, both in UTC.
  const std::int64_t lo = -62167219200, hi = 253402300799;
  for (int i = 0; i < 20000; ++i) {
    // The remainder is below `hi - lo`, so `hi` itself is not drawn.
    const Instant at{lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo)),
                     0};
    // Whole minutes from -1439 to 1439, which is -23:59 to +23:59, the widest range the strict
    // reader accepts. The writer drops seconds of an offset, so other values would not read back.
    const auto offset = static_cast<std::int32_t>(rng() % (2 * 1439 + 1)) * 60 - 1439 * 60;
    const Timestamp t = AtOffset(at, offset);
    // Near either end the offset can carry the local date into year -1 or 10000, which does not
    // fit the four-digit year.
    if (t.Year < 0 || t.Year > 9999) continue;
    const std::string text = FormatRFC3339Seconds(t);
    auto back = ParseRFC3339Strict(text);
    // The streamed text is evaluated only when the assertion fails, so `error()` is not called on
    // a good result.
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().Message();
    ASSERT_EQ(back.value().ToInstant().Seconds, at.Seconds) << text;
    // Comparing the offset as well catches a wrong sign that was made the same way in writing and
    // reading.
    ASSERT_EQ(back.value().Offset, offset) << text;
    // One day later at the same offset has the same local time, so the weekday must move by
    // exactly one, wrapping from 6 to 0.
    const Timestamp next = AtOffset(Instant{at.Seconds + 86400, 0}, offset);
    ASSERT_EQ(next.Weekday(), (t.Weekday() + 1) % 7) << text;
  }
  EXPECT_EQ(FormatRFC3339Seconds(AtOffset(Instant{0, 0}, 0)), "1970-01-01T00:00:00Z");
  // -1 - 5400 = -5401 seconds local, which is day -1 with 80999 seconds left, or 22:29:59.
  EXPECT_EQ(FormatRFC3339Seconds(AtOffset(Instant{-1, 0}, -90 * 60)), "1969-12-31T22:29:59-01:30");
}

}  // namespace
}  // namespace ovpolicy::stdlib::time
