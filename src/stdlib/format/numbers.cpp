/*
 * Writes one number for an integer or float verb, appending to the caller's string. Integers
 * become bare digits, through int64 where exact and GMP otherwise, and Pad adds sign, prefix and
 * fill. Floats in g form without a precision use the shortest text and Pad too; the others go to
 * MPFR's printf, which does its own padding. Format has checked wholeness and capped width and
 * precision beforehand.
 */
#include "stdlib/format/numbers.h"

#include <gmp.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "value/number_mpfr.h"

namespace ovpolicy::stdlib::format {
namespace {

int BaseOf(char letter) {
  switch (letter) {
    case 'b': return 2;
    case 'o': return 8;
    case 'x':
    case 'X': return 16;
    default: return 10;
  }
}

// Appends sign, prefix, zeros and body padded to the verb's width: spaces on the left, zeros
// after the sign and prefix with "0" (when `zeroPadOk`), spaces on the right with "-".
void Pad(std::string& out, const Verb& v, std::string_view sign, std::string_view prefix,
         std::size_t zeros, std::string_view body, bool zeroPadOk) {
  const std::size_t len = sign.size() + prefix.size() + zeros + body.size();
  const std::size_t fill =
      v.HasWidth && v.Width > len ? static_cast<std::size_t>(v.Width) - len : 0;
  if (!v.Minus && !(v.Zero && zeroPadOk)) out.append(fill, ' ');
  out += sign;
  out += prefix;
  // Zero fill goes between prefix and digits: -255 as "%#08x" has length 5 and fill 3, giving
  // "-0x000ff".
  if (!v.Minus && v.Zero && zeroPadOk) out.append(fill, '0');
  out.append(zeros, '0');
  out += body;
  if (v.Minus) out.append(fill, ' ');
}

std::string_view SignFor(const Verb& v, bool negative) {
  if (negative) return "-";
  if (v.Plus) return "+";
  if (v.Space) return " ";
  return "";
}

}  // namespace

void AppendInteger(std::string& out, const Verb& v, const value::Number& n) {
  const int base = BaseOf(v.Letter);
  const bool negative = n.Sign() < 0;
  std::string digits;
  if (const auto small = n.Int64IfExact()) {
    // Negated as unsigned, because the lowest int64 has no positive counterpart; it yields
    // 9223372036854775808.
    const std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(*small) : static_cast<std::uint64_t>(*small);
    // Enough for 64 binary digits, the longest case; to_chars writes no terminator.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
    digits.assign(buf, r.ptr);
  } else {
    n.WithMpfr([&](mpfr_srcptr x) {
      mpz_t z;
      mpz_init(z);
      mpfr_get_z(z, x, MPFR_RNDN);
      mpz_abs(z, z);
      // The two extra bytes are for a sign and the terminator. In base 10 the estimate may be one
      // too large, so the string is then trimmed to its real length.
      digits.resize(mpz_sizeinbase(z, base) + 2);
      mpz_get_str(digits.data(), base, z);
      digits.resize(std::char_traits<char>::length(digits.c_str()));
      mpz_clear(z);
    });
  }
  if (v.Letter == 'X')
    std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) {
      return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    });
  const bool isZero = n.Sign() == 0;
  if (v.HasPrecision && v.Precision == 0 && isZero) digits.clear();  // "%.0d" of 0 writes nothing
  std::size_t zeros = 0;
  // For integers the precision is a minimum digit count: 42 with precision 5 gets three zeros.
  if (v.HasPrecision && v.Precision > digits.size()) {
    zeros = static_cast<std::size_t>(v.Precision) - digits.size();
  }
  std::string_view prefix;
  if (v.Sharp && !isZero) {
    if (v.Letter == 'x') prefix = "0x";
    if (v.Letter == 'X') prefix = "0X";
    if (v.Letter == 'b') prefix = "0b";
  }
  // Ensures one leading zero: 8 becomes "010". Zeros from the precision, or a plain "0", already
  // serve; a zero emptied by precision 0 becomes "0" again.
  if (v.Sharp && v.Letter == 'o' && zeros == 0 && (digits.empty() || digits[0] != '0')) zeros = 1;
  // A precision turns zero fill off: 42 as "%08.3d" is five spaces and "042".
  Pad(out, v, SignFor(v, negative), prefix, zeros, digits, !v.HasPrecision);
}

void AppendFloat(std::string& out, const Verb& v, const value::Number& n) {
  const bool gForm = v.Letter == 'g' || v.Letter == 'G';
  if (gForm && !v.HasPrecision) {
    std::string s = n.ToShortestG();
    std::string_view body = s;
    std::string_view sign;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
      // The sign is split off so that zero fill lands after it.
      sign = body.substr(0, 1);
      body.remove_prefix(1);
    } else {
      sign = SignFor(v, false);
    }
    std::string b(body);
    if (v.Letter == 'G')
      std::transform(b.begin(), b.end(), b.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      });
    if (v.Sharp && !n.IsInfinite() && b.find('.') == std::string::npos) {
      const std::size_t e = b.find_first_of("eE");
      // The point goes before any exponent, turning "1e+21" into "1.e+21".
      b.insert(e == std::string::npos ? b.size() : e, 1, '.');
    }
    // An infinity is padded with spaces even when zero fill is asked for.
    Pad(out, v, sign, "", 0, b, !n.IsInfinite());
    return;
  }
  std::string spec = "%";
  if (v.Minus) spec += '-';
  if (v.Plus) spec += '+';
  if (v.Space) spec += ' ';
  if (v.Sharp) spec += '#';
  if (v.Zero) spec += '0';
  if (v.HasWidth) spec += std::to_string(v.Width);
  // The precision is passed as an argument, R announces an MPFR number and N rounds to nearest.
  spec += ".*RN";
  spec += v.Letter;
  const int precision = v.HasPrecision ? static_cast<int>(v.Precision) : 6;
  n.WithMpfr([&](mpfr_srcptr x) {
    char* text = nullptr;
    const int len = mpfr_asprintf(&text, spec.c_str(), precision, x);
    if (len > 0) out.append(text, static_cast<std::size_t>(len));
    // MPFR allocated the text, so its own release function has to free it.
    if (text != nullptr) mpfr_free_str(text);
  });
}

}  // namespace ovpolicy::stdlib::format
