#include "stdlib/time/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::stdlib::time {
namespace {

struct Row {
  const char* in;
  const char* message;  // after "not a valid RFC3339 timestamp"
};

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
    EXPECT_EQ(got.error().Message(), std::string(kNotRFC3339) + r.message) << r.in;
  }
}

std::int64_t Seconds(const char* text) {
  auto got = ParseRFC3339Lenient(text);
  EXPECT_TRUE(got.ok()) << text << ": " << (got.ok() ? "" : got.error().Message());
  return got.ok() ? got.value().seconds : -1;
}

TEST(RFC3339LenientTest, InstantsAndLeniencies) {
  EXPECT_EQ(Seconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(Seconds("2024-02-29T12:34:56Z"), 1709210096);
  EXPECT_EQ(Seconds("0000-01-01T00:00:00Z"), -62167219200);
  EXPECT_EQ(Seconds("9999-12-31T23:59:59Z"), 253402300799);
  // One-digit hour, both fraction separators, offsets up to 99:99.
  EXPECT_EQ(Seconds("2024-01-01T1:00:00Z"), Seconds("2024-01-01T01:00:00Z"));
  EXPECT_EQ(Seconds("2024-01-01T01:00:00+01:00"), Seconds("2024-01-01T00:00:00Z"));
  EXPECT_EQ(Seconds("2024-01-02T00:00:00+24:00"), Seconds("2024-01-01T00:00:00Z"));
  EXPECT_EQ(Seconds("2024-01-01T00:00:00-99:99"), Seconds("2024-01-01T00:00:00Z") + 99 * 3600 + 99 * 60);
  auto comma = ParseRFC3339Lenient("2024-01-01T00:00:00,5Z");
  ASSERT_TRUE(comma.ok());
  EXPECT_EQ(comma.value().nanos, 500000000);
  auto longFraction = ParseRFC3339Lenient("2024-01-01T00:00:00.1234567891234Z");
  ASSERT_TRUE(longFraction.ok());
  EXPECT_EQ(longFraction.value().nanos, 123456789);
  EXPECT_EQ(ParseRFC3339Lenient("2024-01-01T00:00:00.000000001Z").value().Compare(
                ParseRFC3339Lenient("2024-01-01T00:00:00Z").value()),
            1);
}

}  // namespace
}  // namespace ovpolicy::stdlib::time
