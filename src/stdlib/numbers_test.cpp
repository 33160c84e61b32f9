/*
 * Tests parseint through its registered row. Digit and Format write numbers in a given base on
 * their own, without the row's code; one test reads random numbers back in bases 2 to 62, the
 * other checks that a digit just outside the base is refused with the right argument and message.
 * A fixed seed repeats the same numbers in each run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stdlib/rows_testing.h"
#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using testing::StandardRow;
using value::TypedValue;

// The digit of `d` in `base`: 0-9, then lower case for 10-35; upper case stands for 10-35 up to
// base 36 (`upper`) and for 36-61 above it.
char Digit(int d, int base, bool upper) {
  if (d < 10) return static_cast<char>('0' + d);
  if (d < 36) return static_cast<char>((upper && base <= 36 ? 'A' : 'a') + d - 10);
  return static_cast<char>('A' + d - 36);
}

std::string Format(std::int64_t v, int base, bool upper) {
  // Negates in unsigned arithmetic, since the least int64 has no positive counterpart: it yields
  // 2^63 here without overflow.
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string s;
  // Runs at least once, so that 0 is written as "0" and not as an empty text.
  do {
    s.insert(s.begin(), Digit(static_cast<int>(m % static_cast<std::uint64_t>(base)), base, upper));
    m /= static_cast<std::uint64_t>(base);
  } while (m != 0);
  if (v < 0) s.insert(s.begin(), '-');
  return s;
}

TEST(ParseInt, ReadsBackEveryBase) {
  std::mt19937_64 rng(62);
  for (int base = 2; base <= 62; ++base) {
    for (int i = 0; i < 200; ++i) {
      // The shift by 0 to 63 bits spreads the sizes from full width down to 0 and -1, and keeps
      // the sign.
      const auto v = static_cast<std::int64_t>(rng()) >> (rng() % 64);
      const bool upper = i % 2 == 1;
      const std::string text = Format(v, base, upper);
      const std::vector<TypedValue> args = {value::StringVal(text), value::NumberIntVal(base)};
      auto got = StandardRow("core::parseint").Call(args);
      ASSERT_TRUE(got) << text << " base " << base << ": " << got.error().Text();
      ASSERT_EQ(got->AsNumber().Int64IfExact(), v) << text << " base " << base;
    }
  }
}

// The digit of value `base` is the first one out of range (bases 36 and 62 use every letter).
TEST(ParseInt, RejectsTheFirstDigitAboveTheBase) {
  for (int base = 2; base <= 61; ++base) {
    if (base == 36) continue;
    for (bool upper : {false, true}) {
      // The leading 1 is valid in every base, so the second character must cause the failure: "1g"
      // and "1G" in base 16, "1B" in base 37.
      const std::string text = std::string("1") + Digit(base, base, upper);
      const std::vector<TypedValue> args = {value::StringVal(text), value::NumberIntVal(base)};
      auto got = StandardRow("core::parseint").Call(args);
      ASSERT_FALSE(got) << text << " base " << base;
      EXPECT_EQ(got.error().ArgIndex(), 0u);
      EXPECT_EQ(got.error().Text(),
                "cannot parse \"" + text + "\" as a base " + std::to_string(base) + " integer");
    }
  }
}

}  // namespace
}  // namespace ovpolicy::stdlib
