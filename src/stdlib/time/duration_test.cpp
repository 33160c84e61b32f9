/*
 * Checks `ParseDuration` from three sides: a table of accepted texts with their nanoseconds, a
 * table of refused texts with both forms of the message, and a round trip of generated values. The
 * accepted rows go through `Nanos`, as do the generated ones, while the refused rows look at the
 * error itself.
 */
#include "stdlib/time/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace ovpolicy::stdlib::time {
namespace {

// A refused text is recorded as a failure and read as 0, so the rows after it still run.
std::int64_t Nanos(const std::string& text) {
  auto got = ParseDuration(text);
  EXPECT_TRUE(got.ok()) << text << ": " << (got.ok() ? "" : got.error().Message);
  return got.ok() ? got.value() : 0;
}

TEST(DurationTest, UnitsSignsAndFractions) {
  struct Row {
    const char* in;
    std::int64_t want;
  };
  // The last rows sit on the int64 limits. Fractions round toward zero: "-1.5ns" is -1, because
  // the sign is applied after the fraction is cut.
  const Row rows[] = {
      {"1ns", 1},
      {"1us", 1000},
      {"1\u00b5s", 1000},
      {"1\u03bcs", 1000},
      {"1ms", 1000000},
      {"1s", 1000000000},
      {"1m", 60000000000},
      {"1h", 3600000000000},
      {"1h30m", 5400000000000},
      {"-2.5h", -9000000000000},
      {"+300ms", 300000000},
      {".5s", 500000000},
      {"1.s", 1000000000},
      {"1.9999999999ns", 1},
      {"-1.5ns", -1},
      {"0.000000001s", 1},
      {"0.0000000009s", 0},
      // A fraction exact beyond twenty digits still rounds down only at its end.
      {"0.27777777777777777777777777778h", 1000000000000},
      {"1s1s", 2000000000},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Row& r : rows) EXPECT_EQ(Nanos(r.in), r.want) << r.in;
}

TEST(DurationTest, EveryMessage) {
  struct Row {
    const char* in;
    const char* message;
    const char* words;
  };
  // "2562048h" fits as a number and passes the limit only once multiplied by the hour, while the
  // 23-digit row already overflows while its digits are read.
  const Row rows[] = {
      {"", "invalid duration \"\"", "invalid duration"},
      {"-", "invalid duration \"-\"", "invalid duration"},
      {"h", "invalid duration \"h\"", "invalid duration"},
      {".h", "invalid duration \".h\"", "invalid duration"},
      {" 1h", "invalid duration \" 1h\"", "invalid duration"},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\"", "invalid duration"},
      {"2562048h", "invalid duration \"2562048h\"", "invalid duration"},
      {"99999999999999999999999h", "invalid duration \"99999999999999999999999h\"",
       "invalid duration"},
      {"1", "missing unit in duration \"1\"", "missing unit in duration"},
      {"1h2", "missing unit in duration \"1h2\"", "missing unit in duration"},
      {"1x", "unknown unit \"x\" in duration \"1x\"", "unknown unit in duration"},
      {"1H", "unknown unit \"H\" in duration \"1H\"", "unknown unit in duration"},
      {"1h 2m", "unknown unit \"h \" in duration \"1h 2m\"", "unknown unit in duration"},
      {"1\n", "unknown unit \"\\n\" in duration \"1\\n\"", "unknown unit in duration"},
  };
  for (const Row& r : rows) {
    auto got = ParseDuration(r.in);
    ASSERT_FALSE(got.ok()) << r.in;
    EXPECT_EQ(got.error().Message, r.message) << r.in;
    EXPECT_EQ(got.error().Words, r.words) << r.in;
  }
}

// Any int64 split into hours, minutes, seconds, milliseconds, microseconds and nanoseconds
// reads back as itself.
TEST(DurationTest, SplitsReadBack) {
  // The fixed seed gives the same values on every run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; ++i) {
    // A shift of 0 to 62 bits spreads the values over all sizes, so short texts turn up as well as
    // long ones.
    const auto n = static_cast<std::int64_t>(rng()) >> (rng() % 63);
    // Taken in unsigned arithmetic, the magnitude of INT64_MIN does not overflow.
    std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::uint64_t units[] = {3600000000000, 60000000000, 1000000000, 1000000, 1000, 1};
    const char* names[] = {"h", "m", "s", "ms", "us", "ns"};
    std::string text = n < 0 ? "-" : "";
    for (int u = 0; u < 6; ++u) {
      const std::uint64_t q = m / units[u];
      m %= units[u];
      // Zero parts are left out, except that a value of 0 still needs one unit and becomes "0ns".
      // For example -3600000000001 becomes "-1h1ns".
      if (q != 0 || (u == 5 && text.size() <= 1)) text += std::to_string(q) + names[u];
    }
    ASSERT_EQ(Nanos(text), n) << text;
  }
}

}  // namespace
}  // namespace ovpolicy::stdlib::time
