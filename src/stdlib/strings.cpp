// The string rows: upper, lower, strrev, substr, title, join, split, chomp, indent and the trims.
// Lengths and positions count grapheme clusters; every result passes through StringVal (NFC).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stdlib/build.h"
#include "stdlib/param.h"
#include "stdlib/stdlib.h"
#include "strings/trim.h"
#include "unicode/casemap.h"
#include "unicode/charclass.h"
#include "unicode/grapheme.h"
#include "unicode/utf8.h"
#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallError;
using value::CallInfo;
using value::TypedValue;
using value::ValueType;

/// The most spaces `indent` inserts after one newline.
constexpr std::int64_t kMaxIndent = 1000000;

value::Parameter Str(std::string name, std::uint8_t allow = kNone) {
  return Param(std::move(name), ValueType::String(), allow);
}

// Common builder for the string rows: the result type is fixed, whatever the arguments, and
// results are declared not null. Without `varParam` the row takes only the fixed parameters.
FunctionPtr Make(std::vector<value::Parameter> params, const ValueType& result,
                 value::ImplRule impl, std::optional<value::Parameter> varParam = std::nullopt) {
  value::FunctionSpec spec;
  spec.Params = std::move(params);
  spec.VarParam = std::move(varParam);
  spec.ReturnType = value::StaticReturnType(result);
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = std::move(impl);
  return MakeRow(std::move(spec));
}

// A function of one string to a string.
FunctionPtr Mapping(std::uint8_t allow, std::string (*op)(std::string_view)) {
  // `op` is a plain function pointer, so only functions without captured state fit; what they
  // return still goes through StringVal here.
  return Make({Str("str", allow)}, ValueType::String(),
              [op](Args args, const ValueType&, const CallInfo&) -> CallResult {
                return value::StringVal(op(args[0].AsString()));
              });
}

// Argument `i` as an int64 by the value library's conversion; its message names the argument.
value::Expected<std::int64_t, CallError> WholeArg(Args args, std::size_t i) {
  value::Expected<std::int64_t> n = WholeNumber(args[i]);
  if (!n) return CallError::Arg(i, n.error().Message());
  return *n;
}

// One step through text: a code point, or -1 - byte for a byte that does not form one, so
// that such bytes only ever match themselves.
struct Unit {
  std::int32_t code;
  std::size_t length;
};

// Needs i < s.size(), which the callers' loop conditions ensure.
Unit UnitAt(std::string_view s, std::size_t i) {
  const unicode::Decoded d = unicode::DecodeAt(s, i);
  // The cast matters where char is signed: byte 0xFF would otherwise read as -1 and give code 0,
  // the same as a real U+0000. With it the code is -256. Length 1 keeps the callers' loops moving.
  if (d.Codepoint < 0) return {-1 - static_cast<unsigned char>(s[i]), 1};
  return {d.Codepoint, d.Length};
}

// Reverses the order of the clusters but not the bytes inside them, so a letter keeps its
// combining marks. With boundaries {0, 1, 3} it appends bytes 1 to 3, then byte 0. It relies on
// the boundary list having at least one entry, even for empty text.
std::string Reverse(std::string_view s) {
  const std::vector<std::size_t> b = unicode::GraphemeBoundaries(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = b.size() - 1; k > 0; --k) out.append(s.substr(b[k - 1], b[k] - b[k - 1]));
  return out;
}

// A word starts at the beginning and after an ASCII character other than a letter, a digit or
// an underscore, or after any white space.
bool StartsWord(std::int32_t prev) {
  // A byte that forms no code point never begins a word after it. Non-ASCII punctuation doesn't
  // either, as only white space counts beyond ASCII.
  if (prev < 0) return false;
  if (prev < 0x80) {
    const char c = static_cast<char>(prev);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return !alnum && c != '_';
  }
  return unicode::IsWhiteSpace(static_cast<char32_t>(prev));
}

// Changes only the first code point of each word and copies the rest, so "ab cD" becomes "Ab CD".
// An underscore joins words and an apostrophe splits them: "snake_case" gives "Snake_case", "it's"
// gives "It'S".
std::string Title(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool wordStart = true;
  for (std::size_t i = 0; i < s.size();) {
    const Unit u = UnitAt(s, i);
    if (wordStart && u.code >= 0) {
      unicode::AppendUtf8(out, unicode::SimpleTitle(static_cast<char32_t>(u.code)));
    } else {
      out.append(s.substr(i, u.length));
    }
    // Decided from the original code point, not from its title-case form.
    wordStart = StartsWord(u.code);
    i += u.length;
  }
  return out;
}

// Takes `length` clusters from `offset`. A negative offset counts from the end and a negative
// length means up to the end. For "hello", offset -3 and length 2, start is 2 and end is 4, giving
// "ll".
CallResult Substr(Args args, const ValueType&, const CallInfo&) {
  auto offset = WholeArg(args, 1);
  if (!offset) return offset.error();
  auto length = WholeArg(args, 2);
  if (!length) return length.error();
  std::string_view s = args[0].AsString();
  // Comes after both conversions, so a bad offset is reported even when the length is 0.
  if (*length == 0) return value::StringVal("");
  const std::vector<std::size_t> b = unicode::GraphemeBoundaries(s);
  // Cluster k spans b[k] to b[k + 1], so there is one cluster fewer than there are boundaries.
  const auto count = static_cast<std::int64_t>(b.size() - 1);
  std::int64_t start = *offset;
  // An offset further back than the beginning is clamped to 0 and doesn't shorten the length.
  if (start < 0) start = start < -count ? 0 : start + count;
  if (start >= count) return value::StringVal("");
  // Comparing with the clusters that remain, before adding, keeps a huge length from overflowing
  // start + *length.
  const std::int64_t end = (*length < 0 || *length >= count - start) ? count : start + *length;
  return value::StringVal(std::string_view(s).substr(b[start], b[end] - b[start]));
}

// Makes two passes: the first looks for null and unknown elements, the second builds the text. A
// null in any list is therefore an error even if an unknown element came before it.
CallResult Join(Args args, const ValueType&, const CallInfo&) {
  // The lists are variadic, so a call with only the separator gets this far.
  if (args.size() < 2) return CallError::Plain("at least one list is required");
  const std::size_t lists = args.size() - 1;
  bool known = true;
  for (std::size_t l = 0; l < lists; ++l) {
    std::size_t e = 0;
    for (const auto& el : args[l + 1].Elements()) {
      if (!el.Value.IsKnown()) {
        known = false;
      } else if (el.Value.IsNull()) {
        const std::string at = "element " + std::to_string(e);
        return CallError::Plain(at + (lists > 1 ? " of list " + std::to_string(l) : "") +
                                " is null; cannot concatenate null values");
      }
      ++e;
    }
  }
  if (!known) return value::UnknownVal(ValueType::String());
  std::string_view sep = args[0].AsString();
  std::string out;
  bool first = true;
  for (std::size_t l = 0; l < lists; ++l) {
    for (const auto& el : args[l + 1].Elements()) {
      // `first` spans all the lists, so they join as one sequence and empty lists leave no trace:
      // ["a", "b"], [] and ["c"] with "," give "a,b,c".
      if (!first) out += sep;
      out += el.Value.AsString();
      first = false;
    }
  }
  return value::StringVal(out);
}

CallResult Split(Args args, const ValueType&, const CallInfo&) {
  const std::string_view sep = args[0].AsString();
  const std::string_view s = args[1].AsString();
  std::vector<TypedValue> parts;
  // Empty text gives a list of one empty string, not an empty list, whatever the separator.
  if (s.empty()) {
    parts.push_back(value::StringVal(""));
  } else if (sep.empty()) {
    // An empty separator needs its own loop, as find would match at `from` forever without
    // advancing. The pieces are code points, not clusters, so "\r\n" gives two.
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t n = UnitAt(s, i).length;
      parts.push_back(value::StringVal(s.substr(i, n)));
      i += n;
    }
  } else {
    std::size_t from = 0;
    // Neighbouring and outer separators produce empty parts: ",a,,b," gives "", "a", "", "b", "".
    for (std::size_t at; (at = s.find(sep, from)) != std::string_view::npos;
         from = at + sep.size()) {
      parts.push_back(value::StringVal(s.substr(from, at - from)));
    }
    // The text after the last separator is added even when empty, so n separators always give n +
    // 1 parts.
    parts.push_back(value::StringVal(s.substr(from)));
  }
  return Built(value::ListVal(std::move(parts)));
}

// Removes every trailing line feed and carriage return in any mix, not just one line ending:
// "a\n\r\n" becomes "a".
std::string Chomp(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == '\n' || s[end - 1] == '\r')) --end;
  return std::string(s.substr(0, end));
}

CallResult Indent(Args args, const ValueType&, const CallInfo&) {
  auto spaces = WholeArg(args, 0);
  if (!spaces) return spaces.error();
  // Must precede the cast to size_t below, which would turn a negative count into a huge one.
  if (*spaces < 0) return CallError::Arg(0, "the number of spaces must not be negative");
  if (*spaces > kMaxIndent) {
    return CallError::Arg(0,
                          "unsupported number of spaces: more than " + std::to_string(kMaxIndent));
  }
  const std::string_view s = args[1].AsString();
  const std::string pad(static_cast<std::size_t>(*spaces), ' ');
  std::string out;
  // Padding follows each newline, so the first line is left alone and a final newline is followed
  // by spaces. Going byte by byte is fine, as no multi-byte UTF-8 sequence contains the newline
  // byte.
  for (char c : s) {
    out.push_back(c);
    if (c == '\n') out += pad;
  }
  return value::StringVal(out);
}

// `s` without the leading and trailing units for which `cut` holds.
template <class Cut>
std::string_view TrimUnits(std::string_view s, Cut cut) {
  std::size_t start = 0;
  while (start < s.size()) {
    const Unit u = UnitAt(s, start);
    if (!cut(u.code)) break;
    start += u.length;
  }
  std::size_t end = start;  // the end of the last unit that is not cut
  // The tail is found by scanning forwards, because units are decoded from their first byte.
  // Cutting '-' from "--a-b--", start is 2 and end moves to 3 after "a", then to 5 after "b",
  // leaving "a-b". If everything is cut, end stays at start and the view is empty.
  for (std::size_t i = start; i < s.size();) {
    const Unit u = UnitAt(s, i);
    i += u.length;
    if (!cut(u.code)) end = i;
  }
  return s.substr(start, end - start);
}

std::string TrimSpace(std::string_view s) { return std::string(strings::TrimUnicodeSpace(s)); }

CallResult Trim(Args args, const ValueType&, const CallInfo&) {
  const std::string_view cutset = args[1].AsString();
  std::vector<std::int32_t> cut;
  // The cutset is a collection of single units, not a substring, and their order and repeats don't
  // matter.
  for (std::size_t i = 0; i < cutset.size();) {
    const Unit u = UnitAt(cutset, i);
    cut.push_back(u.code);
    i += u.length;
  }
  std::sort(cut.begin(), cut.end());  // a long cutset costs a search, not a scan, per unit
  return value::StringVal(TrimUnits(args[0].AsString(), [&cut](std::int32_t c) {
    return std::binary_search(cut.begin(), cut.end(), c);
  }));
}

// Removes the affix at most once and only as a whole: prefix "a" turns "aab" into "ab". An empty
// affix matches and removes nothing.
FunctionPtr TrimAffix(const char* name, bool prefix) {
  return Make({Str("str"), Str(name)}, ValueType::String(),
              [prefix](Args args, const ValueType&, const CallInfo&) -> CallResult {
                std::string_view s = args[0].AsString();
                const std::string_view affix = args[1].AsString();
                if (prefix && s.starts_with(affix)) s.remove_prefix(affix.size());
                if (!prefix && s.ends_with(affix)) s.remove_suffix(affix.size());
                return value::StringVal(s);
              });
}

}  // namespace

// Assigning through operator[] replaces a row already stored under the same name.
void AddStringFunctions(FunctionMap& m) {
  const ValueType& str = ValueType::String();
  const ValueType num = ValueType::Number();
  m["core::upper"] = Mapping(kDynamic, unicode::ToUpper);
  m["core::lower"] = Mapping(kDynamic, unicode::ToLower);
  m["core::strrev"] = Mapping(kDynamic, Reverse);
  m["core::substr"] =
      Make({Str("str", kDynamic), Param("offset", num, kDynamic), Param("length", num, kDynamic)},
           str, Substr);
  m["core::join"] = Make({Str("separator")}, str, Join, Param("lists", ValueType::List(str)));
  m["core::split"] = Make({Str("separator"), Str("str")}, ValueType::List(str), Split);
  m["core::chomp"] = Mapping(kNone, Chomp);
  m["core::indent"] = Make({Param("spaces", num), Str("str")}, str, Indent);
  m["core::title"] = Mapping(kNone, Title);
  m["core::trimspace"] = Mapping(kNone, TrimSpace);
  m["core::trim"] = Make({Str("str"), Str("cutset")}, str, Trim);
  m["core::trimprefix"] = TrimAffix("prefix", true);
  m["core::trimsuffix"] = TrimAffix("suffix", false);
}

}  // namespace ovpolicy::stdlib
