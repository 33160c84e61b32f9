/*
 * Parses an optionally signed decimal string by building its value below zero, digit by digit, and
 * flipping the sign at the end.
 */
#include "plugrine/decimal.h"

#include <limits>
#include <string>

#include "unicode/quote.h"

namespace ovpolicy::plugrine {

using unicode::Quote;

errors::Result<std::int64_t> ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return errors::Error("invalid decimal integer " + Quote(text));
  // Accumulate as a negative number: its range holds the most negative value.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t n = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return errors::Error("invalid decimal integer " + Quote(text));
    const int d = c - '0';
    // For digit 8 the bound is -922337203685477580, so that n still gives exactly kMin; for 9 it
    // is one higher and the same n overflows. The scan goes on afterwards, so a later bad
    // character is still reported as invalid.
    if (n < (kMin + d) / 10) {
      overflow = true;
    } else {
      n = n * 10 - d;
    }
  }
  if (overflow || (!negative && n == kMin)) {
    return errors::Error("decimal integer " + Quote(text) + " is out of range");
  }
  return negative ? n : -n;
}

}  // namespace ovpolicy::plugrine
