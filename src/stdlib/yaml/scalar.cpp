/*
 * Turns the text of a YAML scalar into a value. `ResolvePlain` guesses the type of an untagged
 * plain scalar by trying null, booleans and numbers, and falls back to a string; `ResolveTagged`
 * lets the tag choose the type and fails when the text does not fit it. Both share the word lists
 * and `NumberOf`, whose result tells "not a number" apart from "a number that cannot be held".
 */
#include "stdlib/yaml/scalar.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "stdlib/yaml/timestamp.h"
#include "strings/base64.h"
#include "unicode/quote.h"
#include "unicode/utf8.h"
#include "value/number.h"
#include "value/text.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::stdlib::yaml {
namespace {

using value::Expected;
using value::TypedValue;

constexpr std::string_view kNaNMessage = "floating point NaN is not supported";

// Compares exactly, case included, so "True" is a boolean but "tRUE" is not.
bool OneOf(std::string_view text, std::initializer_list<std::string_view> forms) {
  for (std::string_view f : forms) {
    if (text == f) return true;
  }
  return false;
}

bool IsNull(std::string_view t) { return OneOf(t, {"", "~", "null", "Null", "NULL"}); }
bool IsTrue(std::string_view t) {
  return OneOf(t, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"});
}
bool IsFalse(std::string_view t) {
  return OneOf(t, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"});
}
bool IsNaN(std::string_view t) { return OneOf(t, {".nan", ".NaN", ".NAN"}); }

// +1 or -1 for the infinities, 0 for other text.
int Infinity(std::string_view t) {
  // "-.inf" gives -1, "+.inf" and ".inf" give 1.
  int sign = 1;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    sign = t[0] == '-' ? -1 : 1;
    t.remove_prefix(1);
  }
  return OneOf(t, {".inf", ".Inf", ".INF"}) ? sign : 0;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than either base in use, so the one test against the base in `Radix` refuses foreign
  // characters as well as digits that are too big.
  return 99;
}

// "0o17" and "0x1F": none for other text; the number library's message when out of range.
std::optional<Expected<value::Number>> Radix(std::string_view t) {
  // At least one digit must follow the prefix; a sign before it or a capital "X" is not taken.
  if (t.size() < 3 || t[0] != '0' || (t[1] != 'o' && t[1] != 'x')) return std::nullopt;
  const int base = t[1] == 'o' ? 8 : 16;
  std::vector<std::uint8_t> digits;
  digits.reserve(t.size() - 2);
  for (char c : t.substr(2)) {
    const int d = DigitValue(c);
    // "0x1F" yields the digits 1 and 15, which make 31; "0o18" stops here, since 8 is no octal
    // digit.
    if (d >= base) return std::nullopt;
    digits.push_back(static_cast<std::uint8_t>(d));
  }
  return value::Number::FromDigits(digits, base, false);
}

bool IsDecimalDigits(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The starting characters of every decimal number: a sign, a digit or a point.
bool MayBeDecimal(std::string_view t) {
  if (t.empty()) return false;
  const char c = t[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A number by the integer forms (`wholeOnly`) or by every number form; none for other text.
std::optional<Expected<TypedValue>> NumberOf(std::string_view t, bool wholeOnly) {
  if (auto r = Radix(t)) {
    if (!*r) return Expected<TypedValue>(r->error());
    return Expected<TypedValue>(value::NumberVal(std::move(*r).value()));
  }
  if (wholeOnly) {
    // Leaves out fractions, exponents and infinities, so "1.5" does not pass as an integer.
    if (!IsDecimalDigits(t)) return std::nullopt;
  } else if (const int inf = Infinity(t)) {
    return Expected<TypedValue>(value::NumberVal(inf > 0 ? value::Number::PositiveInfinity()
                                                         : value::Number::NegativeInfinity()));
  } else if (!MayBeDecimal(t)) {
    return std::nullopt;
  }
  Expected<value::Number> n = value::Number::Parse(t);
  if (!n) {
    // Bad syntax means the text merely began like a number, as a date does. Other errors are
    // passed on, so such a number does not quietly turn into a string.
    if (n.error().Message() == value::kNumberSyntaxMessage) return std::nullopt;
    return Expected<TypedValue>(n.error());
  }
  return Expected<TypedValue>(value::NumberVal(std::move(n).value()));
}

value::Error CannotParse(std::string_view text, std::string_view tag) {
  return value::Error("cannot parse " + unicode::Quote(text) + " as " + ShortTag(tag));
}

}  // namespace

// For messages: the standard prefix followed by "int" is shown as "!!int", and other tags appear
// in full.
std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kStandardTagPrefix)) {
    return "!!" + std::string(tag.substr(kStandardTagPrefix.size()));
  }
  return std::string(tag);
}

Expected<TypedValue> ResolvePlain(std::string_view text) {
  if (IsNull(text)) return value::NullVal(value::ValueType::Dynamic());
  if (IsTrue(text)) return value::True();
  if (IsFalse(text)) return value::False();
  // Refused by name, as the fallback at the end must not turn it into a string.
  if (IsNaN(text)) return value::Error(std::string(kNaNMessage));
  if (auto n = NumberOf(text, false)) return std::move(*n);
  return value::StringVal(text);
}

// Called for quoted scalars too, so the tag outranks the quotes: !!int "5" is the number 5, and
// !!str 5 the string "5".
Expected<TypedValue> ResolveTagged(std::string_view text, std::string_view tag) {
  if (!tag.starts_with(kStandardTagPrefix)) {
    return value::Error("unsupported tag " + unicode::Quote(ShortTag(tag)));
  }
  const std::string_view name = tag.substr(kStandardTagPrefix.size());
  if (name == "str") return value::StringVal(text);
  if (name == "null") {
    if (IsNull(text)) return value::NullVal(value::ValueType::Dynamic());
    return CannotParse(text, tag);
  }
  if (name == "bool") {
    if (IsTrue(text)) return value::True();
    if (IsFalse(text)) return value::False();
    return CannotParse(text, tag);
  }
  if (name == "int" || name == "float") {
    // Under "int" the same text is simply not an integer and gets the "cannot parse" message.
    if (name == "float" && IsNaN(text)) return value::Error(std::string(kNaNMessage));
    if (auto n = NumberOf(text, name == "int")) return std::move(*n);
    return CannotParse(text, tag);
  }
  if (name == "binary") {
    std::optional<std::string> bytes = strings::DecodeSpacedBase64(text);
    // The decoded bytes become a string value, so bytes that are not UTF-8 are refused.
    if (!bytes || !unicode::IsValidUtf8(*bytes)) return CannotParse(text, tag);
    return value::StringVal(*bytes);
  }
  if (name == "timestamp") {
    std::optional<std::string> rfc = TimestampToRfc3339(text);
    if (!rfc) return CannotParse(text, tag);
    // The value is a string in RFC 3339 form: "2001-12-14" becomes "2001-12-14T00:00:00Z".
    return value::StringVal(*rfc);
  }
  // These tags are known but belong to collections, so on a scalar the text is at fault and not
  // the tag.
  if (name == "map" || name == "seq") return CannotParse(text, tag);
  return value::Error("unsupported tag " + unicode::Quote(ShortTag(tag)));
}

}  // namespace ovpolicy::stdlib::yaml
