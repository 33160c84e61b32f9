#include "stdlib/format/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "stdlib/format/verb.h"

namespace ovpolicy::stdlib::format {
namespace {

// A random verb of `letters` with flags, width and precision, and its text for C's printf
// (`length` between the precision and the letter).
struct RandomVerb {
  Verb verb;
  std::string text;
};

RandomVerb MakeVerb(std::mt19937_64& rng, const char* letters, std::size_t count,
                    const char* length) {
  RandomVerb r;
  Verb& v = r.verb;
  r.text.assign(1, '%');
  const char* flags = "-+ #0";
  for (int f = 0; f < 5; ++f) {
    if (rng() % 4 != 0) continue;
    r.text += flags[f];
    (f == 0 ? v.Minus : f == 1 ? v.Plus : f == 2 ? v.Space : f == 3 ? v.Sharp : v.Zero) = true;
  }
  if (rng() % 2 == 0) {
    v.HasWidth = true;
    v.Width = 1 + rng() % 30;
    r.text += std::to_string(v.Width);
  }
  if (rng() % 2 == 0) {
    v.HasPrecision = true;
    v.Precision = rng() % 25;
    r.text += '.';
    r.text += std::to_string(v.Precision);
  }
  v.Letter = letters[rng() % count];
  r.text += length;
  r.text += v.Letter;
  return r;
}

std::string C(const std::string& spec, auto arg) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, spec.c_str(), arg);
  return std::string(buf, static_cast<std::size_t>(n));
}

TEST(FormatNumbers, IntegersAsCPrintfWritesThem) {
  std::mt19937_64 rng(21);
  for (int i = 0; i < 20000; ++i) {
    RandomVerb r = MakeVerb(rng, "doxXb", 5, "ll");
    const auto x = static_cast<long long>(rng()) >> (rng() % 64);
    std::string got;
    AppendInteger(got, r.verb, value::Number::FromInt64(x));
    // C's d is signed; its b, o, x and X are unsigned, so they serve where there is no sign to
    // write. (GMP's printf is no oracle: it lets " " win over "+", pads "-0" with zeros on the
    // right and writes "%#.7o" of 4519 with one zero too many.)
    if (r.verb.Letter != 'd' && (x < 0 || r.verb.Plus || r.verb.Space)) continue;
    const std::string want = C(r.text, x);
    ASSERT_EQ(got, want) << r.text << " of " << x;
  }
}

TEST(FormatNumbers, FloatsWithPrecisionAsCPrintfWritesTheSameDouble) {
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  for (int i = 0; i < 20000; ++i) {
    RandomVerb r = MakeVerb(rng, "eEfgG", 5, "");
    r.verb.HasPrecision = true;
    if (r.text.find('.') == std::string::npos) {
      r.text = r.text.substr(0, r.text.size() - 1) + std::string(".6") + r.text.back();
      r.verb.Precision = 6;
    }
    const double d = mantissa(rng) * std::pow(10.0, static_cast<double>(rng() % 40) - 20);
    std::string got;
    AppendFloat(got, r.verb, value::Number::FromDoubleExact(d));
    ASSERT_EQ(got, C(r.text, d)) << r.text << " of " << d;
  }
}

TEST(FormatNumbers, ShortestGWithoutPrecision) {
  struct Row {
    double d;
    const char* verb;
    const char* want;
  };
  const Row rows[] = {{0.1, "g", "0.1"},       {1e-05, "g", "1e-05"},
                      {100000, "g", "100000"}, {1e6, "G", "1E+06"},
                      {1.5, "+g", "+1.5"},     {-2, "08g", "-0000002"},
                      {100, "#g", "100."},     {1e6, "#g", "1.e+06"},
                      {3, "-4g", "3   "},      {0.000123456789, "g", "0.000123456789"}};
  for (const Row& r : rows) {
    Verb v;
    const std::string text = r.verb;
    for (char c : text) {
      if (c == '+') v.Plus = true;
      if (c == '#') v.Sharp = true;
      if (c == '-') v.Minus = true;
      if (c == '0' && !v.HasWidth) v.Zero = true;
      if (c >= '1' && c <= '9') {
        v.HasWidth = true;
        v.Width = static_cast<std::uint64_t>(c - '0');
      }
      if (c == 'g' || c == 'G') v.Letter = c;
    }
    std::string got;
    AppendFloat(got, v, value::Number::FromDoubleShortest(r.d));
    EXPECT_EQ(got, r.want) << "%" << r.verb << " of " << r.d;
  }
}

}  // namespace
}  // namespace ovpolicy::stdlib::format
