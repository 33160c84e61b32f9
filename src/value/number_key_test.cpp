/*
 * Holds the byte-order key of numbers to its promise of sorting exactly like their zero-terminated
 * decimal text. One test builds a list of boundary and pseudo-random values, then compares the
 * keys and the texts of all pairs. The other pins the exact bytes of a few keys. The helpers
 * unwrap results without a check, so their inputs must parse and divide within range.
 */
#include "value/number_key.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ovpolicy::value::detail {
namespace {

Number Parse(const std::string& text) { return Number::Parse(text).value(); }

Number Quotient(const std::string& a, const std::string& b) {
  return Divide(Parse(a), Parse(b)).value();
}

std::string Key(const Number& n) {
  std::string k;
  AppendDecimalOrderKey(n, k);
  return k;
}

// string::compare may return a value of any size, so both results are reduced to -1, 0 or 1 before
// they are matched.
int Sign(int c) { return (c > 0) - (c < 0); }

// Numbers around every boundary of the key: whole parts of 0, 1..64 and more bits, fractions
// near whole numbers, tiny and huge magnitudes, and texts whose byte order differs from the
// numeric order ("10.5" sorts before "9.5").
std::vector<Number> Numbers() {
  std::vector<Number> out;
  for (const char* t : {"0",
                        "1",
                        "9",
                        "10",
                        "123",
                        "0.5",
                        "0.25",
                        "0.001",
                        "1.5",
                        "1.25",
                        "12.5",
                        "9.5",
                        "10.5",
                        "99.75",
                        "100",
                        "1e-300",
                        "1e-19000",
                        "1e19000",
                        "1e200",
                        "9223372036854775807",
                        "9223372036854775808",
                        "18446744073709551615",
                        "18446744073709551616",
                        "18446744073709551616.5",
                        "0.1",
                        "0.3",
                        "123456789012345678901234567890.125"}) {
    out.push_back(Parse(t));
  }
  // Quotients by 3, 7, 9 and 11 never end in binary, so their fractions run to the last of the 512
  // bits. 1e40 / 3 also has 132 whole bits, past the 64-bit path of the key.
  for (const char* d : {"3", "7", "9", "11", "1024", "3e30", "7e-30"}) {
    out.push_back(Quotient("1", d));
    out.push_back(Quotient("2", d));
    out.push_back(Quotient("100", d));
    out.push_back(Quotient("1e40", d));
  }
  // At 512 bits this sum equals the 0.3 parsed above, so two routes to one value must give one
  // key.
  out.push_back(Add(Parse("0.1"), Parse("0.2")).value());
  // 2^511 ± small fractions and the greatest whole numbers of 512 bits.
  Number big = Parse("1");
  for (int i = 0; i < 511; ++i) big = Multiply(big, Parse("2")).value();
  out.push_back(big);
  // 511 whole bits and one fraction bit just fit the 512-bit significand, so this value is exact.
  out.push_back(Subtract(big, Parse("0.5")).value());
  out.push_back(Subtract(Multiply(big, Parse("2")).value(), Parse("1")).value());
  out.push_back(Multiply(big, Parse("4")).value());  // beyond 512 bits: kept as text
  out.push_back(Subtract(Parse("1"), Quotient("1", "1e150")).value());
  out.push_back(Number::PositiveInfinity());
  std::mt19937_64 rng(14);
  for (int i = 0; i < 40; ++i) {
    out.push_back(Quotient(std::to_string(rng() % 100000), std::to_string(1 + rng() % 997)));
  }
  const std::size_t n = out.size();
  // `n` is taken before the loop because the loop appends to the vector it reads.
  for (std::size_t i = 0; i < n; ++i) out.push_back(out[i].Negate());
  return out;
}

TEST(DecimalOrderKeyTest, OrdersAndMergesExactlyLikeTheDecimalText) {
  const std::vector<Number> nums = Numbers();
  std::vector<std::string> keys, texts;
  for (const Number& n : nums) {
    keys.push_back(Key(n));
    // The zero byte sorts below '.' and the digits, so "1" stays before "1.5" and "10" whatever
    // bytes follow.
    texts.push_back(n.ToDecimalString() + '\0');
  }
  for (std::size_t i = 0; i < nums.size(); ++i) {
    for (std::size_t j = 0; j < nums.size(); ++j) {
      // Followed by more bytes, as inside a tuple's key, the comparison must not change.
      EXPECT_EQ(Sign((keys[i] + "\x01").compare(keys[j] + "\x7f")),
                Sign((texts[i] + "\x01").compare(texts[j] + "\x7f")))
          << texts[i] << " / " << texts[j];
      EXPECT_EQ(keys[i] == keys[j], nums[i] == nums[j]) << texts[i] << " / " << texts[j];
    }
  }
}

TEST(DecimalOrderKeyTest, WholeNumbersKeepTheirTextAndFractionsSkipTheirDigits) {
  struct Case {
    Number n;
    std::string key;
  };
  // The explicit lengths keep the closing zero byte. A fraction byte is 0x80 plus seven
  // left-aligned bits: .11 becomes 1100000, which gives 0xE0.
  const Case cases[] = {
      {Parse("-12"), std::string("-12\0", 4)},
      {Parse("18446744073709551616"), std::string("18446744073709551616\0", 21)},
      {Parse("0.5"), std::string("0.\xC0\0", 4)},             // 0.1 in binary
      {Parse("-2.75"), std::string("-2.\xE0\0", 5)},          // 0.11
      {Parse("0.0078125"), std::string("0.\x81\0", 4)},       // 0.0000001
      {Parse("0.00390625"), std::string("0.\x80\xC0\0", 5)},  // 0.00000001
      {Number::NegativeInfinity(), std::string("-Inf\0", 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(c.n), c.key) << c.n.ToDecimalString();
  // 1/3 has 512 significant bits: about 73 bytes, against its 157-character text.
  EXPECT_LT(Key(Quotient("1", "3")).size(), 80u);
}

}  // namespace
}  // namespace ovpolicy::value::detail
