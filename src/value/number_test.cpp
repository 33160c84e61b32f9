/*
 * Exercises the number type from text to arithmetic to sharing between threads. Most tests build
 * operands with P or I, apply an operation and compare the decimal text, so they lean on the
 * parser and the printer being right. Where text could hide a rounding error, GMP's exact integers
 * or a direct MPFR call supply the expected value. The shortest-digit tests run the other way:
 * they read printed digits back and show that one digit fewer is not enough. Random inputs come
 * from fixed seeds, so a failing case repeats.
 */
#include "value/number.h"

#include "value/number_mpfr.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ovpolicy::value {
namespace {

// These limits mark where a whole number changes from the inline form to the shared 512-bit form,
// so many cases sit on them or one step beyond.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Reads with the infinity words allowed, so tables can write "Inf" as an operand. Text that does
// not parse is recorded as a failure and replaced by zero, so the calling test runs on and may
// report further mismatches that follow from it.
Number P(std::string_view text) {
  Expected<Number> n = Number::ParseWithInfinity(text);
  if (!n) ADD_FAILURE() << "cannot parse " << text << ": " << n.error().Message();
  return n ? *n : Number();
}

// Builds the inline form without going through the parser.
Number I(std::int64_t v) { return Number::FromInt64(v); }

// Decimal text of 2^k, from GMP's exact integers.
std::string PowerOfTwo(unsigned long k) {
  mpz_t z;
  mpz_init(z);
  mpz_ui_pow_ui(z, 2, k);
  // mpz_sizeinbase counts digits only and may be one too high in base 10; the two extra characters
  // are the room GMP asks for a sign and the terminator.
  std::string s(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, z);
  mpz_clear(z);
  // Cuts the string at the terminator. Without this the text would carry trailing zero characters,
  // which are not part of the number grammar.
  s.resize(std::strlen(s.c_str()));
  return s;
}

// Adds a small value to a decimal integer text.
std::string PlusSmall(std::string d, int add) {
  // The addition runs from the last digit and stops once nothing is carried. An `add` of -1 needs
  // a last digit other than 0, which a power of two has: 2^65536 ends in 6, so v is 5 and the
  // carry is 0.
  int carry = add;
  for (auto it = d.rbegin(); it != d.rend() && carry; ++it) {
    int v = (*it - '0') + carry;
    *it = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  // A carry out of the first digit makes the text longer: "99" plus 1 becomes "00" with carry 1,
  // then "100".
  if (carry) d.insert(d.begin(), static_cast<char>('0' + carry));
  return d;
}

// ---- Parsing ----

TEST(NumberParse, AcceptsTheGrammar) {
  // The rows cover a point with digits on one side only, leading zeros in the digits and in the
  // exponent, and both int64 limits. A zero with a huge exponent is still zero, so it must not be
  // reported as out of range.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"1.", "1"},
      {"1.e5", "100000"},
      {".5", "0.5"},
      {"007", "7"},
      {"-0", "0"},
      {"+0.000", "0"},
      {"1E+3", "1000"},
      {"1e-3", "0.001"},
      {"123.456", "123.456"},
      {"-123.456e2", "-12345.6"},
      {"0.000e12345678901234", "0"},
      {"100e-2", "1"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"000000000000000000000000000042", "42"},
      {"1e0000000000000000003", "1000"},
  };
  for (const Case& c : cases) {
    Expected<Number> n = Number::Parse(c.text);
    // The assertion has to stop the test here, because the next line reads the value of the
    // result.
    ASSERT_TRUE(n) << c.text << ": " << n.error().Message();
    EXPECT_EQ(n->ToDecimalString(), c.want) << c.text;
  }
}

TEST(NumberParse, RejectsOtherText) {
  // The infinity words are refused here because ParseWithInfinity alone accepts them. "@inf@" is
  // MPFR's own spelling of infinity, so this row shows that MPFR's wider grammar does not leak
  // through.
  const char* syntax[] = {"1.2.3", "1..2", "1e5e5", "",    " 1",   "1 ",   "0x10",
                          "1_000", "NaN",  "inf",   "Inf", "+Inf", ".",    "e5",
                          "1e",    "1e+",  "+",     "-",   "-.",   "+-1",  "1.5e5.0",
                          "1,5",   "１",   "0b1",   "1f",  "--1",  "1e 5", "@inf@"};
  for (const char* t : syntax) {
    Expected<Number> n = Number::Parse(t);
    ASSERT_FALSE(n) << t;
    EXPECT_EQ(n.error().Message(), kNumberSyntaxMessage) << t;
  }
  // 2^65536 is about 2.0e19728 and 2^-65536 about 5.0e-19729, so 1e19729 and 1e-19729 lie just
  // outside. In the last row the digits and the exponent must be judged together: 0.00001e-19725
  // is 1e-19730. Text that is too small is an error, whereas arithmetic underflows to zero.
  const char* range[] = {"1e400000000", "1e19729",       "1e-19729",
                         "-1e19729",    "1e12345678901", "0.00001e-19725"};
  for (const char* t : range) {
    Expected<Number> n = Number::Parse(t);
    ASSERT_FALSE(n) << t;
    EXPECT_EQ(n.error().Message(), kNumberRangeMessage) << t;
  }
}

TEST(NumberParse, RangeLimitIsTwoToThe65536) {
  EXPECT_TRUE(Number::Parse("1e19728"));
  EXPECT_TRUE(Number::Parse("-1e-19728"));
  // 2^65535 is the largest power of two in range, which makes it the starting point for stepping
  // over both limits.
  const std::string below = PowerOfTwo(65535);
  Expected<Number> ok = Number::Parse(below);
  ASSERT_TRUE(ok);
  // Arithmetic past the limit gives an infinity, while the parser reports an error for the same
  // magnitude.
  EXPECT_EQ(Multiply(*ok, Number::FromInt64(2))->ToDecimalString(), "+Inf");
  EXPECT_TRUE(*Divide(*ok, Number::FromInt64(2)) == P(PowerOfTwo(65534)));
  // MPFR scales its significand to [1/2, 1), so 2^65535 is 0.5 × 2^65536 and its exponent is
  // 65536, the same as kMaxBinaryExponent.
  EXPECT_EQ(ok->WithMpfr([](mpfr_srcptr x) { return static_cast<long>(mpfr_get_exp(x)); }), 65536);
  // 2^65536 itself, and a text just below it that rounds up to it at 512 bits.
  for (const std::string& t : {PowerOfTwo(65536), PlusSmall(PowerOfTwo(65536), -1)}) {
    Expected<Number> n = Number::Parse(t);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Message(), kNumberRangeMessage);
  }
  // The smallest magnitude, 2^-65536, is accepted (exact as a fraction of 5^65536 / 10^65536).
  const Number tiny = *Divide(Number::FromInt64(1), *ok);  // 2^-65535
  EXPECT_EQ(Divide(tiny, Number::FromInt64(2))->Sign(), 1);
  EXPECT_EQ(Divide(tiny, Number::FromInt64(4))->Sign(), 0);  // 2^-65537 underflows to 0
}

TEST(NumberParse, InfinityWords) {
  EXPECT_TRUE(P("Inf") == Number::PositiveInfinity());
  EXPECT_TRUE(P("+Inf") == Number::PositiveInfinity());
  EXPECT_TRUE(P("-Inf") == Number::NegativeInfinity());
  // The words are matched in exact case and in full, with at most one sign.
  EXPECT_FALSE(Number::ParseWithInfinity("inf"));
  EXPECT_FALSE(Number::ParseWithInfinity("Infinity"));
  EXPECT_FALSE(Number::ParseWithInfinity("--Inf"));
}

TEST(NumberParse, LongMantissaIsExact) {
  // 5001 digits are far more than the roughly 154 that 512 bits can hold, yet the exponent cancels
  // them, so the result must be exactly 1 and in the inline form.
  std::string text = "1" + std::string(5000, '0') + "e-5000";
  EXPECT_EQ(P(text).Int64IfExact(), 1);
  // The 25 stands at decimal places 3001 and 3002, so the text means 25 × 10^-3002 × 10^3001,
  // which is 2.5.
  std::string frac = "0." + std::string(3000, '0') + "25e3001";
  EXPECT_EQ(P(frac).ToDecimalString(), "2.5");
}

TEST(NumberParse, AgreesWithMpfrReadingOnRandomDecimals) {
  std::mt19937_64 rng(777);
  for (int i = 0; i < 3000; ++i) {
    // sign? digits with an optional point, an exponent in [-30, 30]
    std::string text;
    if (rng() % 2) text.push_back('-');
    const int digits = 1 + static_cast<int>(rng() % 22);
    // -1 means no point. Otherwise the point goes before one of the digits, so the text may start
    // with a point but does not end its digits with one.
    const int point = (rng() % 2) ? static_cast<int>(rng() % digits) : -1;
    for (int d = 0; d < digits; ++d) {
      if (d == point) text.push_back('.');
      text.push_back(static_cast<char>('0' + rng() % 10));
    }
    text.push_back('e');
    // The cast to int comes before the subtraction; in unsigned arithmetic a remainder below 30
    // would wrap round instead of giving a negative exponent.
    text.append(std::to_string(static_cast<int>(rng() % 61) - 30));
    Number n = P(text);
    mpfr_t want;
    // The reference needs the same precision and rounding mode as the number, or equal readings
    // would differ in their last bits.
    mpfr_init2(want, 512);
    mpfr_strtofr(want, text.c_str(), nullptr, 10, MPFR_RNDN);
    // mpfr_equal_p treats both zeros as equal. That matters for a text such as "-0e5", which MPFR
    // reads as negative zero and the number type as plain zero.
    EXPECT_TRUE(n.WithMpfr([&](mpfr_srcptr x) { return mpfr_equal_p(x, want) != 0; })) << text;
    mpfr_clear(want);
  }
}

TEST(NumberParse, RoundsHalfToEvenAt512Bits) {
  // From 2^512 up to 2^513 the 512-bit values are 2 apart. So 2^512 + 1 lies halfway between 2^512
  // and 2^512 + 2, and 2^512 + 3 halfway between 2^512 + 2 and 2^512 + 4; a tie goes to the
  // neighbour whose last bit is 0.
  const std::string p512 = PowerOfTwo(512);
  EXPECT_TRUE(P(PlusSmall(p512, 1)) == P(p512));                // tie: down to the even 2^512
  EXPECT_TRUE(P(PlusSmall(p512, 3)) == P(PlusSmall(p512, 4)));  // tie: up to the even 2^512+4
  EXPECT_FALSE(P(PlusSmall(p512, 3)) == P(p512));
  EXPECT_EQ(P(PlusSmall(p512, 3)).ToDecimalString(), PlusSmall(p512, 4));
}

// A whole number in the int64 range must be inline however it was written. Int64IfExact relies on
// this: it looks only at whether there is a shared node, so a 100 left in the big form would
// answer nullopt.
TEST(NumberParse, RepresentationIsCanonical) {
  EXPECT_EQ(P("1.0e2").Int64IfExact(), 100);
  EXPECT_EQ(P("-9223372036854775808.000").Int64IfExact(), kMin);
  EXPECT_EQ(P("9223372036854775808").Int64IfExact(), std::nullopt);
  EXPECT_EQ(P("0.5").Int64IfExact(), std::nullopt);
  // 2^63 is one more than kMax, the first unsigned value that cannot be inline.
  EXPECT_EQ(Number::FromUInt64(1ull << 63).ToDecimalString(), "9223372036854775808");
  EXPECT_EQ(Number::FromUInt64(std::numeric_limits<std::uint64_t>::max()).ToDecimalString(),
            "18446744073709551615");
  EXPECT_EQ(Number::FromUInt64(42).Int64IfExact(), 42);
}

// ---- Digit values ----

// The digit values of a text in bases up to 36 (0-9, then a-z).
std::vector<std::uint8_t> Digits(std::string_view text) {
  std::vector<std::uint8_t> d;
  // Letters must be lower case: 'a' gives 10 and 'z' gives 35. Nothing is checked here, so the
  // caller must pass suitable text.
  for (char c : text) d.push_back(static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10));
  return d;
}

// Like P, it records a failure and goes on with zero.
Number FromDigitsOk(std::string_view text, int base, bool negative = false) {
  Expected<Number> n = Number::FromDigits(Digits(text), base, negative);
  if (!n) ADD_FAILURE() << "FromDigits " << text << ": " << n.error().Message();
  return n ? *n : Number();
}

TEST(NumberDigits, SmallAndInt64Values) {
  // No digits at all count as zero, not as an error.
  EXPECT_EQ(FromDigitsOk("", 10).Sign(), 0);
  EXPECT_EQ(FromDigitsOk("000", 2).Sign(), 0);
  EXPECT_EQ(FromDigitsOk("ff", 16).Int64IfExact(), 255);
  EXPECT_EQ(FromDigitsOk("zz", 36, true).Int64IfExact(), -1295);
  EXPECT_EQ(FromDigitsOk("9223372036854775807", 10).Int64IfExact(), kMax);
  // The magnitude 2^63 fits int64 only with a minus sign, so the same digits are inline here and
  // in the big form on the next line.
  EXPECT_EQ(FromDigitsOk("9223372036854775808", 10, true).Int64IfExact(), kMin);
  EXPECT_EQ(FromDigitsOk("9223372036854775808", 10).ToDecimalString(), "9223372036854775808");
  // Leading zeros are not significant. Counted at three bits each, these 100000 would wrongly
  // exceed the limit of 65536 bits.
  EXPECT_EQ(FromDigitsOk(std::string(100000, '0') + "7", 8).Int64IfExact(), 7);
  // Bases above 36 have no letters in the helper, so the digit values are given directly: 61 × 62
  // + 0 = 3782.
  const std::vector<std::uint8_t> base62 = {61, 0};
  EXPECT_EQ(Number::FromDigits(base62, 62, false)->Int64IfExact(), 61 * 62);
}

TEST(NumberDigits, AgreesWithDecimalParsingOnRandomDigits) {
  std::mt19937_64 rng(2020);
  for (int i = 0; i < 500; ++i) {
    std::string text;
    // 400 decimal digits are about 1329 bits, so the longer texts must be rounded, and both ways
    // of reading them have to round alike.
    const int digits = 1 + static_cast<int>(rng() % 400);
    for (int d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + rng() % 10));
    const bool negative = rng() % 2;
    EXPECT_TRUE(FromDigitsOk(text, 10, negative) == P((negative ? "-" : "") + text)) << text;
  }
}

TEST(NumberDigits, RoundsToNearestAt512Bits) {
  // 2^600 + 2^88 + 1 in base 2: above the half-way point 2^88, so it rounds up to 2^600 + 2^89.
  std::string bits = "1" + std::string(600, '0');
  // Index i holds the bit of weight 2^(600 - i), so index 512 is 2^88 and index 600 is 1. The 512
  // kept bits reach down to 2^89. Without the final 1 this would be a tie and go down to the even
  // 2^600.
  bits[600 - 88] = '1';
  bits[600] = '1';
  const Number n = FromDigitsOk(bits, 2);
  EXPECT_TRUE(n == *Add(P(PowerOfTwo(600)), P(PowerOfTwo(89))));
  // 150 hex digits f are 2^600 - 1, which needs 600 one bits and so rounds up to 2^600.
  EXPECT_TRUE(FromDigitsOk(std::string(150, 'f'), 16) == P(PowerOfTwo(600)));
}

TEST(NumberDigits, RangeLimitIsTwoToThe65536) {
  // A one and 65535 zeros are 65536 significant bits but still below 2^65536, so the digit count
  // alone must not reject them.
  EXPECT_TRUE(FromDigitsOk("1" + std::string(65535, '0'), 2) == P(PowerOfTwo(65535)));
  EXPECT_TRUE(FromDigitsOk(PowerOfTwo(65535), 10) == P(PowerOfTwo(65535)));
  // 2^65536, a value just below it that rounds up to it, and far larger texts.
  for (const auto& [text, base] :
       std::vector<std::pair<std::string, int>>{{"1" + std::string(65536, '0'), 2},
                                                {std::string(65536, '1'), 2},
                                                {std::string(16384, 'f'), 16},
                                                {PowerOfTwo(65536), 10},
                                                {PlusSmall(PowerOfTwo(65536), -1), 10},
                                                {std::string(20000, '9'), 10},
                                                {std::string(1000000, 'z'), 36}}) {
    // The values are read as negative to show that the limit applies to the magnitude. 65536
    // binary ones, or 16384 hex digits f, are 2^65536 - 1 and cross the limit only by rounding.
    Expected<Number> n = Number::FromDigits(Digits(text), base, true);
    ASSERT_FALSE(n) << base << " " << text.size();
    EXPECT_EQ(n.error().Message(), kNumberRangeMessage);
  }
}

TEST(NumberDigits, DigitsMustFitTheBase) {
  // A digit too large for its base, or a base below 2, is a caller's mistake and throws; a value
  // out of range comes back as a failed result.
  EXPECT_THROW((void)Number::FromDigits(Digits("12"), 2, false), MisuseError);
  EXPECT_THROW((void)Number::FromDigits(Digits("1"), 1, false), MisuseError);
}

// ---- Text forms ----

TEST(NumberText, DecimalString) {
  // The last row prints all 55 significant digits of the double nearest 0.1, because at 512 bits a
  // shorter text would read back as a different number.
  struct Case {
    Number n;
    const char* want;
  } cases[] = {
      {P("1.5"), "1.5"},
      {P("0.001"), "0.001"},
      {P("1e20"), "100000000000000000000"},
      {P("18446744073709551616"), "18446744073709551616"},
      {P("-0"), "0"},
      {Number::FromDoubleExact(-0.0), "0"},
      {P("-0.25"), "-0.25"},
      {P("123000.5"), "123000.5"},
      {P("+Inf"), "+Inf"},
      {P("-Inf"), "-Inf"},
      {I(kMin), "-9223372036854775808"},
      {Number::FromDoubleExact(0.1), "0.1000000000000000055511151231257827021181583404541015625"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.n.ToDecimalString(), c.want);
}

TEST(NumberText, OneThirdAndPointOnePlusPointTwo) {
  Number third = *Divide(I(1), I(3));
  // The stored quotient is 1/3 rounded up by a third of its last bit, about 1.24e-155. At the
  // 155th decimal place that makes 3.33 + 1.24 = 4.57, so the nearest digit is 5.
  EXPECT_EQ(third.ToDecimalString(), "0." + std::string(154, '3') + "5");
  Number sum = *Add(P("0.1"), P("0.2"));
  EXPECT_EQ(sum.ToDecimalString(), "0.3");
  EXPECT_TRUE(sum == P("0.3"));
  EXPECT_EQ(sum.Compare(P("0.3")), 0);
}

TEST(NumberText, ShortestG) {
  // The switch to exponent form depends on the size of the value and not on its digit count:
  // 1234567.5 keeps all eight digits but still becomes 1.2345675e+06.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"1000000", "1e+06"},    {"100000", "100000"},     {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},    {"123456.7", "123456.7"}, {"1234567.5", "1.2345675e+06"},
      {"-2.5e-7", "-2.5e-07"}, {"1e100", "1e+100"},      {"0", "0"},
      {"-Inf", "-Inf"},        {"+Inf", "+Inf"},         {"1e-19728", "1e-19728"},
  };
  for (const Case& c : cases) EXPECT_EQ(P(c.in).ToShortestG(), c.want) << c.in;
}

TEST(NumberText, SignificantG) {
  // The layout is chosen after rounding: 9999999999.5 becomes 10^10 at ten digits, which no longer
  // fits positional form and prints as 1e+10. Ties go to the even digit, so both 15 and 25 give
  // 2e+01 at one digit. A precision of 0 is raised to 1.
  struct Case {
    const char* in;
    int p;
    const char* want;
  } cases[] = {
      {"0.000015", 10, "1.5e-05"},
      {"1e12", 10, "1e+12"},
      {"100", 10, "100"},
      {"0.5", 10, "0.5"},
      {"1234567890.5", 10, "1234567890"},
      {"1234567891.5", 10, "1234567892"},
      {"-1234567891.5", 10, "-1234567892"},
      {"9999999999.5", 10, "1e+10"},
      {"0.0001", 10, "0.0001"},
      {"+Inf", 10, "+Inf"},
      {"-Inf", 10, "-Inf"},
      {"0", 10, "0"},
      {"15", 1, "2e+01"},
      {"25", 1, "2e+01"},
      {"3.14159", 3, "3.14"},
      {"3.14159", 0, "3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(P(c.in).ToSignificantG(c.p), c.want) << c.in << " p=" << c.p;
  Number third = *Divide(I(1), I(3));
  EXPECT_EQ(third.ToSignificantG(10), "0.3333333333");
}

TEST(NumberText, ShortestDigitsLayout) {
  // The digits stand after the point: 0.00125 is 0.125 × 10^-2, hence exponent -2. Likewise 1200
  // is 0.12 × 10^4, with its trailing zeros dropped.
  DecimalDigits d = P("-1.25e-3").ShortestDigits();
  EXPECT_TRUE(d.Negative);
  EXPECT_EQ(d.Digits, "125");
  EXPECT_EQ(d.Exponent, -2);
  d = I(1200).ShortestDigits();
  EXPECT_EQ(d.Digits, "12");
  EXPECT_EQ(d.Exponent, 4);
  d = I(0).ShortestDigits();
  EXPECT_EQ(d.Digits, "");
  EXPECT_EQ(d.Exponent, 0);
  d = Number::NegativeInfinity().ShortestDigits();
  EXPECT_TRUE(d.Negative);
  EXPECT_EQ(d.Digits, "");
}

// Reads 0.digits × 10^exp back through the parser.
Number FromDigits(const std::string& digits, long exp) {
  return P("0." + digits + "e" + std::to_string(exp));
}

// A decimal digit string plus one unit in its last place (with the exponent carry).
std::pair<std::string, long> BumpLast(std::string d, long exp) {
  int i = static_cast<int>(d.size()) - 1;
  while (i >= 0 && d[i] == '9') d[i--] = '0';
  // All digits were nines, so the value moves up a power of ten: "99" with exponent 2 (99) becomes
  // "1" with exponent 3 (100).
  if (i < 0) return {"1", exp + 1};
  d[i] = static_cast<char>(d[i] + 1);
  return {d, exp};
}

// Checks that ShortestDigits reads back and that no shorter string does.
void ExpectShortest(const Number& x) {
  // `x` must be finite and not zero, since zero and the infinities have no digits. A failed ASSERT
  // leaves only this helper, and the calling test continues.
  DecimalDigits d = x.ShortestDigits();
  ASSERT_FALSE(d.Digits.empty());
  ASSERT_NE(d.Digits.back(), '0');
  Number back = FromDigits(d.Digits, d.Exponent);
  if (d.Negative) back = back.Negate();
  ASSERT_TRUE(back == x) << d.Digits << "e" << d.Exponent;
  if (d.Digits.size() > 1) {
    Number ax = x.Abs();
    // With one digit fewer, the closest candidates are the cut digits and the cut digits plus one:
    // for "125", "12" and "13". The texts that read back as x form one unbroken range around it,
    // so if both neighbours miss it, no other text of that length or shorter can hit it.
    std::string cut = d.Digits.substr(0, d.Digits.size() - 1);
    EXPECT_FALSE(FromDigits(cut, d.Exponent) == ax) << d.Digits;
    auto [up, upExp] = BumpLast(cut, d.Exponent);
    EXPECT_FALSE(FromDigits(up, upExp) == ax) << d.Digits;
  }
}

TEST(NumberText, ShortestRoundTripOnRandomDoubles) {
  std::mt19937_64 rng(12345);
  int checked = 0;
  while (checked < 3000) {
    // Random bits rather than random values spread the doubles over the whole exponent range,
    // subnormals included.
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN would throw, and zero and the infinities have no digits to check. Skipped patterns do
    // not count towards the 3000.
    if (!std::isfinite(d) || d == 0) continue;
    ++checked;
    // The exact binary value: its 512-bit shortest digits are shortest and read back.
    ExpectShortest(Number::FromDoubleExact(d));
    // The shortest double text: reads back as d, and its own 512-bit digits are those digits.
    Number s = Number::FromDoubleShortest(d);
    ASSERT_EQ(s.ToDoubleNearest(), d);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // to_chars writes no terminator, so the end comes from res.ptr.
    std::string sci(buf, res.ptr);
    std::string want;
    // Keeps the digits before the exponent and drops the sign and the point, which is the form
    // ShortestDigits uses.
    for (char c : sci.substr(0, sci.find('e'))) {
      if (c >= '0' && c <= '9') want.push_back(c);
    }
    while (want.size() > 1 && want.back() == '0') want.pop_back();
    EXPECT_EQ(s.ShortestDigits().Digits, want) << sci;
  }
}

TEST(NumberText, ShortestOnQuotientsAndPowersOfTwo) {
  for (int a = 1; a < 40; ++a) {
    for (int b = 1; b < 40; b += 3) ExpectShortest(*Divide(I(a), I(b * 7 + 3)));
  }
  // ldexp makes these powers exactly, as 2^-600 to 2^600 is well inside the double range.
  // Multiplying a third by them keeps its bits and changes just the exponent, so one bit pattern
  // is tried against many decimal positions.
  for (int k = -600; k <= 600; k += 37) {
    Number p = Number::FromDoubleExact(std::ldexp(1.0, k));
    ExpectShortest(p);
    ExpectShortest(*Multiply(p, *Divide(I(1), I(3))));
  }
  // Powers of two have a narrower rounding interval below them; for some (2^518, 2^525, 2^551)
  // only the upward-rounded digit string is shortest.
  for (unsigned long k = 500; k < 560; ++k) ExpectShortest(P(PowerOfTwo(k)));
  EXPECT_EQ(P(PowerOfTwo(518)).ShortestDigits().Digits.size(), 154u);
}

// ---- Doubles ----

TEST(NumberDouble, ShortestAndExact) {
  // The shortest reading takes the double 0.1 as the decimal 0.1, unlike FromDoubleExact, which
  // keeps its binary value.
  EXPECT_TRUE(Number::FromDoubleShortest(0.1) == P("0.1"));
  EXPECT_EQ(Number::FromDoubleShortest(0.1).ToDecimalString(), "0.1");
  EXPECT_EQ(Number::FromDoubleShortest(std::pow(2.0, 0.5)).ToDecimalString(), "1.4142135623730951");
  EXPECT_EQ(Number::FromDoubleShortest(1e300).ToShortestG(), "1e+300");
  EXPECT_EQ(Number::FromDoubleShortest(-0.0).ToDecimalString(), "0");
  EXPECT_EQ(Number::FromDoubleShortest(3.0).Int64IfExact(), 3);
  EXPECT_TRUE(Number::FromDoubleShortest(-INFINITY) == Number::NegativeInfinity());
  EXPECT_TRUE(Number::FromDoubleExact(INFINITY) == Number::PositiveInfinity());
  EXPECT_THROW(Number::FromDoubleShortest(NAN), MisuseError);
  EXPECT_THROW(Number::FromDoubleExact(NAN), MisuseError);
}

TEST(NumberDouble, ToDouble) {
  EXPECT_EQ(P("0.5").ToDoubleExact(), 0.5);
  // 0.1 held at 512 bits is not a double, so the exact conversion has no answer while the nearest
  // one does.
  EXPECT_EQ(P("0.1").ToDoubleExact(), std::nullopt);
  EXPECT_EQ(P("0.1").ToDoubleNearest(), 0.1);
  // kMax is 2^63 - 1 and needs 63 significant bits, more than the 53 of a double; kMin is a power
  // of two and converts exactly.
  EXPECT_EQ(I(kMax).ToDoubleExact(), std::nullopt);
  EXPECT_EQ(I(kMin).ToDoubleExact(), -9223372036854775808.0);
  EXPECT_EQ(I(1 << 20).ToDoubleExact(), 1048576.0);
  EXPECT_EQ(P("9223372036854775808").ToDoubleExact(), 9223372036854775808.0);
  // A finite value beyond the double range has no exact double, although its nearest is infinity.
  // A true infinity does convert exactly, as the last check shows.
  EXPECT_EQ(P("1e400").ToDoubleExact(), std::nullopt);
  EXPECT_EQ(P("1e400").ToDoubleNearest(), INFINITY);
  EXPECT_EQ(P("-Inf").ToDoubleExact(), -INFINITY);
}

// ---- Integers ----

TEST(NumberInt, ToInt64) {
  EXPECT_EQ(I(-5).ToInt64().value(), -5);
  EXPECT_EQ(P("1.5").ToInt64().error().Message(), "a whole number is required");
  EXPECT_EQ(P("+Inf").ToInt64().error().Message(), "a whole number is required");
  EXPECT_EQ(P("1180591620717411303424").ToInt64().error().Message(),  // 2^70
            "the number must be between -9223372036854775808 and 9223372036854775807");
  EXPECT_EQ(P("1180591620717411303424").ToInt64Saturating(), kMax);
  EXPECT_EQ(P("-Inf").ToInt64Saturating(), kMin);
  // Truncation goes toward zero; rounding down would give -3.
  EXPECT_EQ(P("-2.7").ToInt64Saturating(), -2);
  EXPECT_TRUE(I(3).IsWhole());
  EXPECT_TRUE(P("1e30").IsWhole());
  EXPECT_FALSE(P("0.5").IsWhole());
  EXPECT_FALSE(P("Inf").IsWhole());
}

// ---- Arithmetic ----

TEST(NumberArith, Table) {
  using Op = Expected<Number> (*)(const Number&, const Number&);
  // `fails` says how to read `want`. Operands are text so that rows can hold infinities and values
  // beyond int64. Results past the range become ±∞ or 0 without an error, and a negative underflow
  // prints as plain 0. A zero divisor is reported before an infinite dividend, so Inf modulo 0
  // says "by zero".
  struct Case {
    Op op;
    const char* a;
    const char* b;
    const char* want;  // decimal text, or the error message
    bool fails;
  } cases[] = {
      {Add, "1", "2", "3", false},
      {Add, "9223372036854775807", "1", "9223372036854775808", false},
      {Add, "-9223372036854775808", "-1", "-9223372036854775809", false},
      {Add, "0.5", "0.5", "1", false},
      {Add, "1.5", "-1.5", "0", false},
      {Add, "Inf", "5", "+Inf", false},
      {Add, "Inf", "Inf", "+Inf", false},
      {Add, "+Inf", "-Inf", "can't compute sum of opposing infinities", true},
      {Subtract, "1", "3", "-2", false},
      {Subtract, "-9223372036854775808", "1", "-9223372036854775809", false},
      {Subtract, "Inf", "Inf", "can't subtract infinity from itself", true},
      {Subtract, "-Inf", "-Inf", "can't subtract infinity from itself", true},
      {Subtract, "Inf", "-Inf", "+Inf", false},
      {Multiply, "4294967296", "4294967296", "18446744073709551616", false},
      {Multiply, "-3", "7", "-21", false},
      {Multiply, "0", "Inf", "can't multiply zero by infinity", true},
      {Multiply, "-Inf", "0", "can't multiply zero by infinity", true},
      {Multiply, "-Inf", "2", "-Inf", false},
      {Multiply, "1e19000", "1e19000", "+Inf", false},
      {Multiply, "-1e19000", "1e19000", "-Inf", false},
      {Multiply, "1e-19000", "1e-19000", "0", false},
      {Multiply, "-1e-19000", "1e-19000", "0", false},
      {Divide, "6", "3", "2", false},
      {Divide, "7", "2", "3.5", false},
      {Divide, "-9223372036854775808", "-1", "9223372036854775808", false},
      {Divide, "0", "0", "can't divide zero by zero or infinity by infinity", true},
      {Divide, "Inf", "-Inf", "can't divide zero by zero or infinity by infinity", true},
      {Divide, "1", "0", "+Inf", false},
      {Divide, "-0.5", "0", "-Inf", false},
      {Divide, "-1", "Inf", "0", false},
      {Divide, "1e-19000", "1e19000", "0", false},
      {Modulo, "-7", "3", "-1", false},
      {Modulo, "7", "-3", "1", false},
      {Modulo, "7.5", "-2", "1.5", false},
      {Modulo, "-7.5", "2.5", "0", false},
      {Modulo, "-9223372036854775808", "-1", "0", false},
      {Modulo, "-9223372036854775808", "1", "0", false},
      {Modulo, "5", "0", "can't compute modulo by zero", true},
      {Modulo, "Inf", "0", "can't compute modulo by zero", true},
      {Modulo, "Inf", "2", "can't compute modulo of infinity", true},
      {Modulo, "5", "-Inf", "5", false},
      {Modulo, "-2.5", "Inf", "-2.5", false},
      {Modulo, "18446744073709551617", "10", "7", false},
  };
  for (const Case& c : cases) {
    Expected<Number> r = c.op(P(c.a), P(c.b));
    if (c.fails) {
      ASSERT_FALSE(r) << c.a << " " << c.b;
      EXPECT_EQ(r.error().Message(), c.want);
    } else {
      ASSERT_TRUE(r) << c.a << " " << c.b << ": " << r.error().Message();
      EXPECT_EQ(r->ToDecimalString(), c.want) << c.a << " " << c.b;
      // Results are canonical: whole numbers in the int64 range are inline.
      EXPECT_EQ(r->Int64IfExact().has_value(),
                r->IsWhole() && r->Compare(I(kMin)) >= 0 && r->Compare(I(kMax)) <= 0)
          << c.want;
    }
  }
}

TEST(NumberArith, MinInt64Edges) {
  // 2^63 does not fit int64, so the result must move to the big form, and negating it again must
  // bring it back to the inline form.
  EXPECT_EQ(I(kMin).Negate().ToDecimalString(), "9223372036854775808");
  EXPECT_EQ(I(kMin).Abs().ToDecimalString(), "9223372036854775808");
  EXPECT_EQ(I(kMin).Negate().Negate().Int64IfExact(), kMin);
  EXPECT_EQ(I(kMin).Abs().Negate().Int64IfExact(), kMin);
  // In plain int64 arithmetic both the remainder and the quotient of kMin by -1 are undefined in
  // C++, so these pairs need a path of their own.
  EXPECT_EQ(Modulo(I(kMin), I(-1))->Int64IfExact(), 0);
  EXPECT_EQ(Divide(I(kMin), I(-1))->ToDecimalString(), "9223372036854775808");
  EXPECT_EQ(Multiply(I(kMin), I(-1))->ToDecimalString(), "9223372036854775808");
  EXPECT_EQ(Subtract(I(0), I(kMin))->ToDecimalString(), "9223372036854775808");
  EXPECT_EQ(Modulo(I(kMin), I(7))->Int64IfExact(), kMin % 7);
}

TEST(NumberArith, UnaryAndRounding) {
  struct Case {
    const char* in;
    const char* ceil;
    const char* floor;
    const char* abs;
    const char* neg;
  } cases[] = {
      {"2.5", "3", "2", "2.5", "-2.5"},
      {"-2.5", "-2", "-3", "2.5", "2.5"},
      {"-0.5", "0", "-1", "0.5", "0.5"},
      {"7", "7", "7", "7", "-7"},
      {"-1e30", "-1000000000000000000000000000000", "-1000000000000000000000000000000",
       "1000000000000000000000000000000", "1000000000000000000000000000000"},
      {"9223372036854775807.5", "9223372036854775808", "9223372036854775807",
       "9223372036854775807.5", "-9223372036854775807.5"},
      {"-Inf", "-Inf", "-Inf", "+Inf", "+Inf"},
  };
  for (const Case& c : cases) {
    // The row at 9223372036854775807.5 takes its ceiling and floor to opposite sides of the int64
    // limit: 2^63 needs the big form, kMax the inline one.
    Number n = P(c.in);
    EXPECT_EQ(n.Ceil().ToDecimalString(), c.ceil) << c.in;
    EXPECT_EQ(n.Floor().ToDecimalString(), c.floor) << c.in;
    EXPECT_EQ(n.Abs().ToDecimalString(), c.abs) << c.in;
    EXPECT_EQ(n.Negate().ToDecimalString(), c.neg) << c.in;
  }
  // Rounding -0.5 up gives a negative zero in binary floating point; here it must be the ordinary
  // zero in sign and equality as well as in text.
  EXPECT_EQ(P("-0.5").Ceil().Sign(), 0);
  EXPECT_TRUE(P("-0.5").Ceil() == I(0));
  EXPECT_EQ(P("9223372036854775807.5").Floor().Int64IfExact(), kMax);
}

// ---- Comparison ----

TEST(NumberCompare, Ordering) {
  // Ascending; equal neighbours are written twice in different forms.
  std::vector<Number> asc = {P("-Inf"),
                             P("-1e19728"),
                             I(kMin).Abs().Negate(),
                             I(-1),
                             P("-0.5"),
                             I(0),
                             P("1e-19728"),
                             P("0.5"),
                             I(1),
                             I(kMax),
                             P("9223372036854775807.5"),
                             P("1e30"),
                             P("Inf")};
  // Both orders of each pair are tried, so an inline number meets a big one on either side. kMax
  // and kMax + 0.5 would be equal if the comparison went through double, where both round to 2^63.
  for (std::size_t i = 0; i < asc.size(); ++i) {
    for (std::size_t j = 0; j < asc.size(); ++j) {
      int want = (i > j) - (i < j);
      EXPECT_EQ(asc[i].Compare(asc[j]), want) << i << " " << j;
      EXPECT_EQ(asc[i] == asc[j], i == j) << i << " " << j;
    }
  }
  EXPECT_TRUE(P("0.10") == P("1e-1"));
  EXPECT_TRUE(P("-0") == I(0));
  EXPECT_EQ(P("-0").Sign(), 0);
  EXPECT_EQ(P("-0.1").Sign(), -1);
  EXPECT_EQ(P("Inf").Sign(), 1);
}

// ---- MPFR access and sharing ----

TEST(NumberMpfr, WithMpfrGivesPrecision512) {
  // -42 is inline and gets a temporary MPFR value on the stack, while the others pass the value in
  // their node, so both branches of WithMpfr run. The temporary ends with the call, which is why
  // the lambdas return plain numbers and not the pointer.
  for (const Number& n : {I(-42), P("0.1"), P("-Inf")}) {
    long prec = n.WithMpfr([](mpfr_srcptr x) { return static_cast<long>(mpfr_get_prec(x)); });
    EXPECT_EQ(prec, 512);
    double d = n.WithMpfr([](mpfr_srcptr x) { return mpfr_get_d(x, MPFR_RNDN); });
    EXPECT_EQ(d, n.ToDoubleNearest());
  }
}

// A quotient with a machine-word operand is the correctly rounded 512-bit quotient of the
// full division, whichever side is the word and whatever the other side holds.
TEST(NumberMpfr, WordQuotientsMatchTheFullDivision) {
  const std::vector<Number> operands = {
      I(1),        I(-1),       I(3),
      I(-7),       I(10),       I(kMax),
      I(kMin),     I(kMin + 1), P("0.1"),
      P("-2.5"),   P("1e30"),   P("-123456789012345678901234567890.5"),
      P("1e-300"), P("0.6666"), P("9223372036854775808"),
      P("+Inf"),   P("-Inf"),
  };
  int checked = 0;
  for (const Number& a : operands) {
    for (const Number& b : operands) {
      // Divide reports an error for two infinities, so there is no quotient to compare. The list
      // holds no zero; if one is added, the expected count at the end changes too.
      if (b.Sign() == 0 || (a.IsInfinite() && b.IsInfinite())) continue;
      Expected<Number> got = Divide(a, b);
      ASSERT_TRUE(got) << a.ToDecimalString() << " / " << b.ToDecimalString();
      detail::StackMpfr want;
      a.WithMpfr([&](mpfr_srcptr x) {
        // The calls are nested so that both MPFR views exist during the division, since an inline
        // operand's view lasts only for its own call. The 512-bit target makes mpfr_div round
        // once, to the precision of a number.
        b.WithMpfr([&](mpfr_srcptr y) { mpfr_div(want.Get(), x, y, MPFR_RNDN); });
      });
      // A finite number divided by an infinity is a signed zero in MPFR, while the number type has
      // a single zero, so the sign of a zero is ignored.
      const bool same = got->WithMpfr([&](mpfr_srcptr g) {
        return mpfr_equal_p(g, want.Get()) != 0 || (mpfr_zero_p(g) && mpfr_zero_p(want.Get()));
      });
      EXPECT_TRUE(same) << a.ToDecimalString() << " / " << b.ToDecimalString() << " gave "
                        << got->ToDecimalString();
      ++checked;
    }
  }
  EXPECT_EQ(checked, 17 * 17 - 4);  // all pairs but the four of two infinities
}

TEST(NumberMpfr, SharedAcrossThreads) {
  // A third is not a whole number, so its copies share one node and the threads contend for its
  // reference count.
  const Number third = *Divide(I(1), I(3));
  const std::string want = third.ToDecimalString();
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves while they run. Each thread writes its own
  // int; the packed bits of a vector<bool> would share memory.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and must outlive the threads.
    threads.emplace_back([&, t] {
      int good = 0;
      for (int i = 0; i < 50; ++i) {
        Number copy = third;
        Number sum = *Add(copy, third);
        // Doubling changes only the exponent and the subtraction is exact, so the original must
        // come back bit for bit.
        good += (copy.ToDecimalString() == want) && (*Subtract(sum, copy) == third);
      }
      ok[t] = good;
    });
  }
  // Joining comes first: it ends the threads' writes to `ok` and makes them visible to the checks
  // below.
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 50);
}

TEST(NumberMpfr, CopiesAndMoves) {
  // The value must be one that needs a shared node, or the copies would not touch a reference
  // count.
  Number a = P("0.1");
  Number b = a;
  Number c = std::move(a);
  EXPECT_TRUE(b == c);
  EXPECT_TRUE(a == I(0));  // moved-from is zero
  a = b;
  // Dropping one owner must not free the node that `a` and `c` still hold.
  b = I(5);
  EXPECT_EQ(a.ToDecimalString(), "0.1");
  EXPECT_EQ(b.ToDecimalString(), "5");
  Number& self = a;  // self-assignment, spelled so that compilers do not flag it
  // Assignment takes its own reference to the node before the old one is released, so the count
  // cannot reach zero partway.
  a = self;
  EXPECT_EQ(a.ToDecimalString(), "0.1");
}

}  // namespace
}  // namespace ovpolicy::value
