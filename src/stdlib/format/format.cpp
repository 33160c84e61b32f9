/*
 * Expands a format string left to right into one growing string: literal text is copied, and each
 * verb is read, matched to an argument, checked against the limits and written by WriteVerb.
 * Numbers go to the integer and float writers, and other values become text that AppendText cuts
 * and pads. The first error ends the call, so the check for surplus arguments comes last. The byte
 * budget is tested before costly writes where a lower bound is known, and again after them.
 */
#include "stdlib/format/format.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "stdlib/format/numbers.h"
#include "stdlib/format/verb.h"
#include "unicode/grapheme.h"
#include "unicode/quote.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::stdlib::format {
namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

// "for %q at %d" of a verb.
std::string At(std::string_view format, const Verb& v) {
  return unicode::Quote(format.substr(v.Offset, v.End - v.Offset)) + " at " +
         std::to_string(v.Offset);
}

CallError Unsupported(std::string_view format, const Verb& v, std::string_view why) {
  return CallError::Plain("unsupported value for " + At(format, v) + ": " + std::string(why));
}

// `arg` converted to `to`; a failure is the conversion's message for a value it could not read
// and `required` for a type that has no conversion.
value::Expected<TypedValue, std::string> ConvertArg(const TypedValue& arg, const ValueType& to,
                                                    std::string_view required) {
  // A value already of the wanted type skips conversion.
  if (arg.Type() == to) return arg;
  auto c = value::Convert(arg, to);
  if (c) return std::move(c).value();
  if (c.error().Kind() == value::ConvertErrorKind::BadValue) return c.error().Text();
  return std::string(required);
}

// The prefix of `s` of at most `n` grapheme clusters.
std::string_view Clusters(std::string_view s, std::uint64_t n) {
  std::size_t end = 0;
  // Stops at the end of `s`, so a precision longer than the text leaves it whole.
  for (std::uint64_t k = 0; k < n && end < s.size(); ++k) end = unicode::NextGraphemeEnd(s, end);
  return s.substr(0, end);
}

// Appends `text`, cut to the precision and padded to the width in grapheme clusters.
void AppendText(std::string& out, const Verb& v, std::string_view text) {
  // The cut comes before the count, so the width applies to what is left: width 5 and precision 2
  // on "abc" give three spaces and "ab".
  if (v.HasPrecision) text = Clusters(text, v.Precision);
  std::size_t fill = 0;
  if (v.HasWidth && v.Width > 0) {
    const std::size_t count = unicode::GraphemeCount(text);
    // Both sides are unsigned; subtracting without this test would wrap for text wider than the
    // width.
    if (v.Width > count) fill = static_cast<std::size_t>(v.Width) - count;
  }
  if (v.Minus) {
    out += text;
    out.append(fill, ' ');
  } else {
    // Zero fill applies to text as well: "ab" at width 5 becomes "000ab". Left alignment takes the
    // other branch and pads with spaces.
    out.append(fill, v.Zero ? '0' : ' ');
    out += text;
  }
}

CallError TooLong() {
  return CallError::Plain("formatted result would be more than " + std::to_string(kMaxResultBytes) +
                          " bytes");
}

// Whether `out` with at least `more` further bytes stays within `budget`.
bool Fits(const std::string& out, std::uint64_t more, std::size_t budget) {
  // The size test comes first so that the subtraction cannot wrap, and no sum is formed that could
  // overflow. With a budget of 10 and 7 bytes written, 3 more fit and 4 do not.
  return out.size() <= budget && more <= budget - out.size();
}

std::optional<CallError> WriteVerb(std::string& out, std::string_view format, const Verb& v,
                                   const TypedValue& arg, std::size_t budget) {
  // Only "v" can write a null, as JSON. This runs before the switch, so a null given to an
  // unsupported letter gets this error and not the one about the letter.
  if (arg.IsNull() && v.Letter != 'v')
    return Unsupported(format, v, "null value cannot be formatted");
  switch (v.Letter) {
    case 'v': {
      const ValueType& t = arg.Type();
      // Plain strings and numbers are written bare. With "#", and for nulls and all other types,
      // the JSON form is used, so "%#v" puts a string in quotes.
      if (!v.Sharp && !arg.IsNull() && t == ValueType::String()) {
        AppendText(out, v, arg.AsString());
      } else if (!v.Sharp && !arg.IsNull() && t == ValueType::Number()) {
        // A precision cuts the finished text here, as for a string: "%.2v" counts characters, not
        // digits.
        AppendText(out, v, arg.AsNumber().ToShortestG());
      } else {
        auto json = value::ValueToJson(arg);
        if (!json) return Unsupported(format, v, json.error().Message());
        AppendText(out, v, *json);
      }
      return std::nullopt;
    }
    case 't': {
      auto b = ConvertArg(arg, ValueType::Bool(), "a bool is required");
      if (!b) return Unsupported(format, v, b.error());
      AppendText(out, v, b->AsBool() ? "true" : "false");
      return std::nullopt;
    }
    case 'b':
    case 'd':
    case 'o':
    case 'x':
    case 'X':
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
      auto n = ConvertArg(arg, ValueType::Number(), "a number is required");
      if (!n) return Unsupported(format, v, n.error());
      const value::Number num = n->AsNumber();
      if (v.Letter == 'e' || v.Letter == 'E' || v.Letter == 'f' || v.Letter == 'g' ||
          v.Letter == 'G') {
        // A finite number in e, E or f form has a digit and the precision's digits at least.
        const bool fixedDigits = v.Letter != 'g' && v.Letter != 'G';
        // Tested before the digits are produced, so an oversized result is never built: precision
        // 1000 means at least 1001 bytes. The g forms may drop trailing zeros and an infinity has
        // no digits, so for them the precision is no lower bound.
        if (fixedDigits && !num.IsInfinite() && v.HasPrecision &&
            !Fits(out, v.Precision + 1, budget)) {
          return TooLong();
        }
        AppendFloat(out, v, num);
      } else {
        // AppendInteger rounds large operands to an integer, so a fraction has to be refused here.
        if (!num.IsWhole()) return Unsupported(format, v, "an integer is required");
        AppendInteger(out, v, num);
      }
      return std::nullopt;
    }
    case 's':
    case 'q': {
      auto s = ConvertArg(arg, ValueType::String(), "a string is required");
      if (!s) return Unsupported(format, v, s.error());
      if (v.Letter == 's') {
        AppendText(out, v, s->AsString());
        return std::nullopt;
      }
      std::string_view text = s->AsString();
      // The precision counts clusters of the raw text, before quoting and escaping lengthen it.
      if (v.HasPrecision) text = Clusters(text, v.Precision);
      auto json = value::ValueToJson(value::StringVal(text));
      if (!json) return Unsupported(format, v, json.error().Message());
      Verb widthOnly = v;
      // The cut is already done. Applied again to the JSON it would count the quotes: "%.2q" of
      // "abc" gives "ab" in quotes, and a second cut would leave only the opening quote and a.
      widthOnly.HasPrecision = false;
      AppendText(out, widthOnly, *json);
      return std::nullopt;
    }
    default:
      return CallError::Plain("unsupported format verb " +
                              unicode::Quote(std::string_view(&v.Letter, 1)) + " in " +
                              unicode::Quote(format.substr(v.Offset, v.End - v.Offset)) +
                              " at offset " + std::to_string(v.Offset));
  }
}

}  // namespace

std::string_view LiteralPrefix(std::string_view format) {
  // An escaped "%%" also ends the prefix: "100%% of" gives "100".
  return format.substr(0, std::min(format.find('%'), format.size()));
}

value::Expected<std::string, CallError> Format(std::string_view format,
                                               std::span<const TypedValue> args,
                                               std::size_t budget) {
  std::string out;
  // A starting guess only; the string grows past it when needed.
  out.reserve(format.size() + 16 * args.size());
  std::uint64_t next = 1;     // the argument a verb without an index takes
  std::uint64_t highest = 0;  // the highest argument number used
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    if (out.size() > budget) return TooLong();
    if (pct + 1 < format.size() && format[pct + 1] == '%') {
      out += '%';
      i = pct + 2;
      continue;
    }
    auto read = ReadVerb(format, pct);
    if (!read) return CallError::Plain(read.error());
    const Verb& v = *read;
    i = v.End;
    if (v.HasWidth && v.Width > kMaxWidth) {
      return CallError::Plain("unsupported width for " + At(format, v) + ": more than " +
                              std::to_string(kMaxWidth));
    }
    if (v.HasPrecision && v.Precision > kMaxWidth) {
      return CallError::Plain("unsupported precision for " + At(format, v) + ": more than " +
                              std::to_string(kMaxWidth));
    }
    // Index 0 means the verb named no argument. An explicit index also moves the sequence: after
    // index 3, a verb without one takes argument 4.
    const std::uint64_t n = v.Index != 0 ? v.Index : next;
    // Past this test `n` lies between 1 and the argument count, which keeps both `args[n - 1]` and
    // `n + 1` in range.
    if (n > args.size()) {
      return CallError::Plain("not enough arguments for " + At(format, v) + ": need index " +
                              std::to_string(n) + " but have " + std::to_string(args.size()) +
                              " total");
    }
    next = n + 1;
    highest = std::max(highest, n);
    // A width is a lower bound of what the verb writes.
    if (v.HasWidth && !Fits(out, v.Width, budget)) return TooLong();
    if (auto err = WriteVerb(out, format, v, args[n - 1], budget)) return *err;
    if (out.size() > budget) return TooLong();
  }
  // Covers the literal tail and a closing "%%", which leave the loop without a length test of
  // their own.
  if (out.size() > budget) return TooLong();
  // Only the highest number counts: a format that uses just argument 2 of two passes, although
  // argument 1 is never read.
  if (highest < args.size()) {
    // The first argument beyond those used: with three arguments and a highest of 1, the error
    // names position 2.
    const std::size_t blame = static_cast<std::size_t>(highest) + 1;
    if (highest == 0) return CallError::Arg(blame, "too many arguments; no verbs in format string");
    return CallError::Arg(
        blame, "too many arguments; only " + std::to_string(highest) + " used by format string");
  }
  return out;
}

}  // namespace ovpolicy::stdlib::format
