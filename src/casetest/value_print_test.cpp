// The canonical value and type forms that case files compare.
#include "casetest/value_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/refine.h"
#include "value/value.h"

namespace ovpolicy::casetest {
namespace {

using value::TypedValue;
using value::ValueType;

// Covers nesting, an empty tuple, and both ways of writing a name. The object is built with `b`
// before `a b` but is expected with `a b` first, so the order of the text does not follow the
// order of construction.
TEST(ValuePrintTest, Types) {
  struct Case {
    ValueType type;
    std::string want;
  };
  const std::vector<Case> cases = {
      {ValueType::Dynamic(), "dynamic"},
      {ValueType::List(ValueType::String()), "list(string)"},
      {ValueType::Map(ValueType::Set(ValueType::Bool())), "map(set(bool))"},
      {ValueType::Tuple({ValueType::Number(), ValueType::Dynamic()}), "tuple([number, dynamic])"},
      {ValueType::EmptyTuple(), "tuple([])"},
      {ValueType::Object({{"b", ValueType::Number()}, {"a b", ValueType::String()}}),
       "object({\"a b\"=string, b=number})"},
      {ValueType::ObjectWithOptional({{"a", ValueType::String()}}, {"a"}).value(),
       "object({a=optional(string)})"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatType(c.type), c.want);
}

// The set, map and objects are built out of order to pin down sorted output. The map also shows
// both key forms: `1` is quoted because it starts with a digit, `k-1` is not.
TEST(ValuePrintTest, KnownValuesAndMarks) {
  // Uses the kValueMark kind, so it prints as its bare text `Other`, without a debug form.
  const value::Mark other(value::kValueMark, "Other");
  struct Case {
    TypedValue v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {value::StringVal("a\"b\n\x01"), "string \"a\\\"b\\n\\u0001\""},
      {value::NumberFloatVal(-2.5), "number -2.5"},
      {value::False(), "bool false"},
      {value::NullVal(ValueType::List(ValueType::String())), "null(list(string))"},
      {TypedValue(), "novalue"},
      {value::TupleVal({value::NumberIntVal(1), value::StringVal("x")}).value(),
       "tuple[number 1, string \"x\"]"},
      {value::ListValEmpty(ValueType::Number()), "list(number)[]"},
      {value::SetVal({value::StringVal("b"), value::StringVal("a")}).value(),
       "set(string)[string \"a\", string \"b\"]"},
      {value::MapVal({{"k-1", value::True()}, {"1", value::False()}}).value(),
       "map(bool){\"1\" = bool false, k-1 = bool true}"},
      {value::ObjectVal({{"z", value::NumberIntVal(1)},
                         {"a", value::StringVal("s").Mark(value::SensitiveMark())}})
           .value()
           .Mark(other),
       "object{a = string \"s\"@{Sensitive}, z = number 1}@{Other}"},
      {value::True().Mark(value::SensitiveMark()).Mark(other), "bool true@{Other, Sensitive}"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the failure shows
  // both texts.
  for (const Case& c : cases) EXPECT_EQ(FormatValue(c.v), c.want);
}

// Each value sets different refinements, so the expected texts also show what must stay out: the
// first has none and gets no braces, and the list has a length bound but no `notnull`.
TEST(ValuePrintTest, UnknownsWithRefinements) {
  EXPECT_EQ(FormatValue(value::DynamicVal()), "unknown(dynamic)");
  // One bound is inclusive and the other exclusive, so mixing up the two flags would change the
  // text.
  TypedValue num = value::UnknownVal(ValueType::Number())
                       .Refine()
                       .NotNull()
                       .NumberLowerBound(value::NumberIntVal(1).AsNumber(), true)
                       .NumberUpperBound(value::NumberIntVal(5).AsNumber(), false)
                       .Build()
                       .value();
  EXPECT_EQ(FormatValue(num), "unknown(number){notnull, lower 1 incl, upper 5 excl}");
  // Only the lower length bound is set, which leaves the text after `..` empty.
  TypedValue list = value::UnknownVal(ValueType::List(ValueType::String()))
                        .Refine()
                        .CollectionLengthLowerBound(2)
                        .Build()
                        .value();
  EXPECT_EQ(FormatValue(list), "unknown(list(string)){len 2..}");
  // The quote inside the prefix checks that it is escaped, and the mark that it follows the
  // closing brace of the refinements.
  TypedValue str = value::UnknownVal(ValueType::String())
                       .Refine()
                       .StringPrefixFull("ab\"")
                       .Build()
                       .value()
                       .Mark(value::SensitiveMark());
  EXPECT_EQ(FormatValue(str), "unknown(string){prefix \"ab\\\"\"}@{Sensitive}");
}

// One accepted name uses each allowed class of byte; the refused ones fail on a leading digit, on
// being empty, and on a space.
TEST(ValuePrintTest, PlainNames) {
  EXPECT_TRUE(IsPlainName("a_b-1"));
  EXPECT_FALSE(IsPlainName("1a"));
  EXPECT_FALSE(IsPlainName(""));
  EXPECT_FALSE(IsPlainName("a b"));
}

}  // namespace
}  // namespace ovpolicy::casetest
