/*
 * Checks the short texts of values and paths against exact expected strings. Num and Str build
 * inputs, and marked values appear beside plain ones to show that marks leave the text alone.
 * Table rows carry a label that is printed on failure, so a failing row can be told from its
 * neighbours.
 */
#include "meta/streams/compact.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "value/marks.h"
#include "value/number.h"
#include "value/refine.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::meta::streams {
namespace {

using value::TypedValue;
using value::ValueType;

// Dereferences the parse result without a check, so the text must be a valid number.
TypedValue Num(std::string_view text) { return *value::ParseNumberVal(text); }
TypedValue Str(std::string_view s) { return value::StringVal(s); }

// The unknown rows include typed, refined and marked values, which must all read the same: neither
// the type nor the refinement shows.
TEST(CompactValueStr, Table) {
  const ValueType& str = ValueType::String();
  const ValueType& num = ValueType::Number();
  // The first name is the one expected in the text, as the last row shows; "closure" alone must
  // not appear.
  const auto capsule =
      value::CapsuleType::Make("expression closure", "closure", value::CapsuleOps{});
  // Shared by the collection and object rows, whose texts show its type at most, never its value.
  const TypedValue one = value::NumberIntVal(1);
  // For numbers, the exponent after rounding to ten digits picks the layout. 9999999999 has
  // exponent 9 and stays plain; 9999999999.5 is a tie, goes to the even neighbour 10000000000 and,
  // with exponent 10, reads "1e+10". Likewise 1234567890.5 falls to 1234567890 and 1234567891.5
  // rises to 1234567892. At the small end 0.0001, exponent -4, is plain, while 0.00001, exponent
  // -5, is not. Trailing zeros go: -0.000123456789049 rounds to the digits 1234567890 and prints
  // without the last 0.
  struct Case {
    const char* what;
    // A string input that holds a NUL needs its length given, or the literal would end at that
    // byte: "a\0b" has 3 bytes. In "a\xff\xc3(b" the byte 0xC3 opens a two-byte UTF-8 sequence,
    // but "(" can't continue it, so 0xC3 is escaped alone and "(" is kept.
    TypedValue in;
    // Equal elements of a set count once, so two "x" give "1 element". The name of a single
    // attribute is quoted by the same rules as a string, so a line break in it reads as an escape.
    std::string want;
  } cases[] = {
      // Null is tested before unknown, so the no-value and typed nulls read "null".
      {"no-value", TypedValue(), "null"},
      {"null string", value::NullVal(str), "null"},
      {"null dynamic", value::NullVal(ValueType::Dynamic()), "null"},
      {"null list", value::NullVal(ValueType::List(str)), "null"},
      {"marked null", value::NullVal(num).Mark(value::SensitiveMark()), "null"},
      {"unknown", value::UnknownVal(str), "(not yet known)"},
      {"unknown dynamic", value::DynamicVal(), "(not yet known)"},
      {"unknown not null", value::RefineNotNull(value::UnknownVal(str)), "(not yet known)"},
      {"unknown list", value::UnknownVal(ValueType::List(num)), "(not yet known)"},
      {"marked unknown", value::UnknownVal(num).Mark(value::SensitiveMark()), "(not yet known)"},
      {"marked unknown list",
       value::UnknownVal(ValueType::List(num)).Mark(value::Mark(value::kValueMark, "x")),
       "(not yet known)"},
      {"true", value::BoolVal(true), "true"},
      {"false", value::BoolVal(false), "false"},
      {"marked bool", value::BoolVal(true).Mark(value::SensitiveMark()), "true"},
      // Numbers: 10 significant digits, %g layout with exponent limits -4 and 10.
      {"zero", value::NumberIntVal(0), "0"},
      {"whole", value::NumberIntVal(100), "100"},
      {"half", Num("0.5"), "0.5"},
      {"negative", Num("-2.25"), "-2.25"},
      {"ten digits", value::NumberIntVal(9999999999), "9999999999"},
      {"eleven digits", value::NumberIntVal(12345678901), "1.23456789e+10"},
      {"1e10", value::NumberIntVal(10000000000), "1e+10"},
      {"rounds up to 1e10", Num("9999999999.5"), "1e+10"},
      {"1e12", Num("1e12"), "1e+12"},
      {"1e-4 is plain", Num("0.0001"), "0.0001"},
      {"below 1e-4", Num("0.00001"), "1e-05"},
      {"1.5e-05", Num("0.000015"), "1.5e-05"},
      {"tie to even down", Num("1234567890.5"), "1234567890"},
      {"tie to even up", Num("1234567891.5"), "1234567892"},
      {"ten digits at 1e-4", Num("-0.000123456789049"), "-0.000123456789"},
      {"big exponent", Num("1.5e300"), "1.5e+300"},
      {"infinity", value::NumberVal(value::Number::PositiveInfinity()), "+Inf"},
      {"marked number", value::NumberIntVal(10).Mark(value::SensitiveMark()), "10"},
      // Strings: quoted, escaped by class.
      {"plain", Str("abc"), "\"abc\""},
      {"empty", Str(""), "\"\""},
      {"quote and backslash", Str("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {"one-letter escapes", Str("\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"other controls", Str(std::string("\x01\x1f\x7f", 3)), "\"\\x01\\x1f\\x7f\""},
      {"nul", Str(std::string("a\0b", 3)), "\"a\\x00b\""},
      {"invalid utf-8", Str("a\xff\xc3(b"), "\"a\\xff\\xc3(b\""},
      {"printable non-ASCII", Str("caf\u00e9 \u65e5\u672c \U0001F600 x\u0301 \u20ac"),
       "\"caf\u00e9 \u65e5\u672c \U0001F600 x\u0301 \u20ac\""},
      {"format char", Str("soft\u00adhyphen"), "\"soft\\u00adhyphen\""},
      {"no-break space", Str("a\u00a0b"), "\"a\\u00a0b\""},
      {"line separator", Str("a\u2028b"), "\"a\\u2028b\""},
      {"beyond the BMP", Str("\U000E0001"), "\"\\U000e0001\""},
      {"private use", Str("\uE000"), "\"\\ue000\""},
      {"markup kept", Str("[red]x"), "\"[red]x\""},
      {"sensitive text", Str("(sensitive value)"), "\"(sensitive value)\""},
      {"marked string", Str("s").Mark(value::SensitiveMark()), "\"s\""},
      // Collections by their number of elements; elements never show.
      {"list of 1", *value::ListVal({one}), "list of number with 1 element"},
      {"list of 3", *value::ListVal({Str("a"), Str("b"), Str("c")}),
       "list of string with 3 elements"},
      {"list with unknowns", *value::ListVal({value::UnknownVal(str), Str("b")}),
       "list of string with 2 elements"},
      {"marked list", value::ListVal({one})->Mark(value::SensitiveMark()),
       "list of number with 1 element"},
      {"map of 2", *value::MapVal({{"a", value::BoolVal(true)}, {"b", value::BoolVal(false)}}),
       "map of bool with 2 elements"},
      {"set of 1", *value::SetVal({Str("x"), Str("x")}), "set of string with 1 element"},
      {"nested", *value::ListVal({*value::MapVal({{"k", Str("v")}})}),
       "list of map of string with 1 element"},
      {"empty tuple", value::EmptyTupleVal(), "empty tuple"},
      {"tuple of 2", *value::TupleVal({one, Str("a")}), "tuple with 2 elements"},
      {"empty object", value::EmptyObjectVal(), "object with no attributes"},
      {"object of 1", *value::ObjectVal({{"size", one}}), "object with 1 attribute \"size\""},
      {"object name quoted", *value::ObjectVal({{"a\"b\n", one}}),
       "object with 1 attribute \"a\\\"b\\n\""},
      {"object of 3", *value::ObjectVal({{"a", one}, {"b", one}, {"c", one}}),
       "object with 3 attributes"},
      {"capsule", value::CapsuleVal(capsule, std::make_shared<int>(1)), "expression closure"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompactValueStr(c.in), c.want) << c.what;
}

// With no element to read a type from, these builders take the element type as an argument, and
// the text names it in full even when it is nested.
TEST(CompactValueStr, EmptyCollectionsNameTheirType) {
  EXPECT_EQ(CompactValueStr(value::ListValEmpty(ValueType::String())), "empty list of string");
  EXPECT_EQ(CompactValueStr(value::MapValEmpty(ValueType::Number())), "empty map of number");
  EXPECT_EQ(CompactValueStr(value::SetValEmpty(ValueType::List(ValueType::Bool()))),
            "empty set of list of bool");
}

TEST(CompactPathStr, Table) {
  // GetAttr and Index give a new path and leave this one as it is, which lets the rows below all
  // start from the same root.
  const value::ValuePath root;
  struct Case {
    const char* what;
    // Index keys go by their type: an unknown string key shows the text for unknown values, but
    // the unknown key of dynamic type gives "..." because its type is not string, number or bool.
    value::ValuePath in;
    std::string want;
  } cases[] = {
      {"empty", root, ""},
      {"first attribute has no dot", root.GetAttr("attrs"), "attrs"},
      {"attributes", root.GetAttr("attrs").GetAttr("tags").GetAttr("Name"), "attrs.tags.Name"},
      {"string key quoted", root.GetAttr("m").Index(Str("a b\"")), "m[\"a b\\\"\"]"},
      {"number key bare", root.GetAttr("l").Index(value::NumberIntVal(0)), "l[0]"},
      {"fraction key", root.GetAttr("l").Index(Num("1.5")), "l[1.5]"},
      {"bool key", root.GetAttr("l").Index(value::BoolVal(true)), "l[true]"},
      {"unknown string key", root.GetAttr("l").Index(value::UnknownVal(ValueType::String())),
       "l[(not yet known)]"},
      {"other key", root.GetAttr("s").Index(*value::ListVal({Str("x")})), "s[...]"},
      {"dynamic key", root.GetAttr("s").Index(value::DynamicVal()), "s[...]"},
      {"index first", root.Index(value::NumberIntVal(2)).GetAttr("a"), "[2].a"},
      {"mixed", root.GetAttr("a").Index(Str("k")).GetAttr("b").Index(value::NumberIntVal(3)),
       "a[\"k\"].b[3]"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompactPathStr(c.in), c.want) << c.what;
}

}  // namespace
}  // namespace ovpolicy::meta::streams
