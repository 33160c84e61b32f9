/*
 * Renders a token as text and computes its typed value. Value switches on the kind: numbers go to
 * the two parsers here, which must consume the whole text, strings to the unquoting that the JSON
 * flag picks, and heredocs to UnindentHeredoc. Failures are returned as errors.
 */
#include "vyr1/token/token.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "vyr1/strconv/unquote.h"

namespace ovpolicy::vyr1::token {
namespace {

errors::Error InvalidNumber(std::string_view what, std::string_view text) {
  return errors::Error("invalid " + std::string(what) + " literal \"" + std::string(text) + "\"");
}

errors::Error OutOfRange(std::string_view what, std::string_view text) {
  return errors::Error(std::string(what) + " literal \"" + std::string(text) +
                       "\" is out of range");
}

// An optional sign, then "0x"/"0X" and hexadecimal digits, "0" and octal digits, or decimal
// digits; the value must fit a signed 64-bit integer.
errors::Result<Literal> IntegerValue(std::string_view text) {
  // The view shrinks as sign and prefix go; text stays whole for the messages.
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && s[0] == '0') {
    // So 017 is 15, while 08 and 018 fail because 8 is no octal digit.
    base = 8;
    s.remove_prefix(1);
    if (s.empty()) return Literal(std::int64_t{0});
  }
  // Parsing as unsigned makes from_chars refuse a second sign, so "--5" fails.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Syntax is judged before range: an oversized number with trailing junk is reported as invalid,
  // not as out of range.
  if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size()) {
    return InvalidNumber("integer", text);
  }
  constexpr std::uint64_t kMaxPositive = 0x7FFFFFFFFFFFFFFF;
  // The negative side reaches one further: 9223372036854775808 passes with a minus and fails
  // without.
  if (ec == std::errc::result_out_of_range || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    return OutOfRange("integer", text);
  }
  // Negating the unsigned value avoids signed overflow: for 2^63 the subtraction wraps to 2^63,
  // which converts to the lowest 64-bit integer.
  if (negative) return Literal(static_cast<std::int64_t>(0 - magnitude));
  return Literal(static_cast<std::int64_t>(magnitude));
}

// A decimal number with optional sign, fraction and exponent, rounded to the nearest double;
// values beyond the largest finite double fail, values below the smallest round towards 0.
errors::Result<Literal> FloatValue(std::string_view text) {
  std::string_view s = text;
  // from_chars accepts a leading minus but no plus, so only the plus is removed.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  // from_chars would also take "inf" and "nan"; asking for a digit or a dot first keeps them out.
  if (digits.empty() ||
      !(digits.front() == '.' || (digits.front() >= '0' && digits.front() <= '9'))) {
    return InvalidNumber("floating-point", text);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::invalid_argument || end != s.data() + s.size()) {
    return InvalidNumber("floating-point", text);
  }
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow; strtod rounds correctly and keeps subnormal results.
    const std::string copy(s);
    errno = 0;
    // strtod needs the null-terminated copy. 1e999 comes back infinite and fails; 1e-999 comes
    // back as 0 and passes.
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return OutOfRange("floating-point", text);
  }
  return Literal(value);
}

}  // namespace

std::string Token::String() const { return Pos.String() + " " + token::String(Type) + " " + Text; }

errors::Result<Literal> Token::Value() const {
  using K = token::Type;
  switch (Type) {
    case K::Ident: return Literal(Text);
    case K::Number: return IntegerValue(Text);
    case K::Float: return FloatValue(Text);
    case K::Bool:
      if (Text == "true") return Literal(true);
      if (Text == "false") return Literal(false);
      return errors::Error("unknown bool value: " + Text);
    case K::String: {
      // Tested first, because the unquoting refuses a text without quotes.
      if (Text.empty()) return Literal(std::string());
      errors::Result<std::string> text =
          JSON ? strconv::UnquoteStandard(Text) : strconv::Unquote(Text);
      if (!text.ok()) {
        // The original error goes along as the cause, so a caller can still reach it.
        return errors::Error("unquote " + Text + " err: " + text.error().Message(), text.error());
      }
      return Literal(text.value());
    }
    case K::Heredoc: {
      errors::Result<std::string> text = UnindentHeredoc(Text);
      if (!text.ok()) return text.error();
      return Literal(text.value());
    }
    default: return errors::Error("unimplemented Value for type: " + token::String(Type));
  }
}

}  // namespace ovpolicy::vyr1::token
