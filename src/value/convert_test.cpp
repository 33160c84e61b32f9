/*
 * Checks what converting a value to a target type yields: the exact converted value, or the error
 * text with the path to the element that failed. Most tests are tables of rows handed to one
 * runner, which calls Convert and compares either the result or the error. Others look at what
 * such a row can't show: error kinds and path steps, whether a type pair converts safely or just
 * for some values, and how a found conversion behaves when it is applied. The last ones cover very
 * deep values on a small stack and the shortcut test for values that need no conversion.
 */
#include "value/convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "value/convert_testing.h"
#include "value/refine.h"
#include "value/stack_testing.h"

namespace ovpolicy::value {
namespace {

using namespace ovpolicy::value::testing;  // NOLINT

// One conversion: the input, the target, and either the exact result or the error text.
struct ConvertCase {
  // Put into the failure trace, since the rows of a table share the same assertion lines.
  std::string name;
  TypedValue in;
  ValueType to;
  std::optional<TypedValue> want;  // compared with RawEquals
  // Stays "" in rows that set `want`; the runner does not read it there.
  std::string error;               // the error's text() when `want` is empty
};

// Runs the rows in order through Convert. The ASSERT macros return from this helper, so a row that
// succeeds or fails against expectation also ends the table, and later rows are not tried; a wrong
// value or wrong text is an EXPECT and lets the next row run.
void RunCases(const std::vector<ConvertCase>& cases) {
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<TypedValue, ConvertError> got = Convert(c.in, c.to);
    if (c.want) {
      // Has to be fatal: the next check dereferences `got`, which holds no value after a failed
      // conversion.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_TRUE(got->RawEquals(*c.want))
          << "got " << got->DebugString() << ", want " << c.want->DebugString();
    } else {
      // Fatal for the opposite reason: error() is read next and exists just when the conversion
      // failed.
      ASSERT_FALSE(got.has_value()) << "got " << got->DebugString();
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

// The static gives each call the same pointer, so a value and a target type built in separate
// calls rest on one capsule type. The first string is the one that shows up in errors, as in
// "expression closure required".
std::shared_ptr<const CapsuleType> Closure() {
  static const auto c = CapsuleType::Make("expression closure", "closure", {});
  return c;
}
// A second capsule type, kept apart from the one above so that a conversion between two capsule
// types can be shown to fail.
std::shared_ptr<const CapsuleType> Expr() {
  static const auto c = CapsuleType::Make("expression", "expression", {});
  return c;
}

// Two error wordings tell two stages apart. Number to bool has no plan at all, so it fails from
// the types with "bool required". String to bool has an unsafe plan, so "yes" gets as far as its
// text being read and fails with "a bool is required". "True" and "FALSE" fail there too, with a
// hint about lowercase.
TEST(ConvertTest, Primitives) {
  RunCases({
      {"number to string", Num(5), StrT(), Str("5"), ""},
      {"fraction to string", ParseNumberVal("1.5").value(), StrT(), Str("1.5"), ""},
      {"infinity to string", NumberVal(Number::PositiveInfinity()), StrT(), Str("+Inf"), ""},
      {"string to number", Str("1"), NumT(), Num(1), ""},
      {"decimal string to number", Str("-2.5e1"), NumT(), Num(-25), ""},
      {"Inf to number", Str("-Inf"), NumT(), NumberVal(Number::NegativeInfinity()), ""},
      {"bad number", Str("a"), NumT(), std::nullopt, "a number is required"},
      {"spaced number", Str(" 1"), NumT(), std::nullopt, "a number is required"},
      {"bool to string", True(), StrT(), Str("true"), ""},
      {"false to string", False(), StrT(), Str("false"), ""},
      {"true text", Str("true"), BoolT(), True(), ""},
      {"one", Str("1"), BoolT(), True(), ""},
      {"false text", Str("false"), BoolT(), False(), ""},
      {"zero", Str("0"), BoolT(), False(), ""},
      {"True", Str("True"), BoolT(), std::nullopt,
       "a bool is required; to convert from string, use lowercase \"true\""},
      {"FALSE", Str("FALSE"), BoolT(), std::nullopt,
       "a bool is required; to convert from string, use lowercase \"false\""},
      {"yes", Str("yes"), BoolT(), std::nullopt, "a bool is required"},
      {"number to bool", Num(1), BoolT(), std::nullopt, "bool required"},
      {"bool to number", True(), NumT(), std::nullopt, "number required"},
      {"same type", Str("x"), StrT(), Str("x"), ""},
      {"to dynamic", Num(3), DynT(), Num(3), ""},
  });
}

// The path in an error follows the source container: "element 1" for a list or tuple, "element
// \"a\"" for a map, "attribute \"a\"" for an object, and a bare "element" for a set, whose
// elements have no index. Steps are joined from the outside in.
TEST(ConvertTest, Collections) {
  // Length is judged at different stages. Tuple to tuple compares sizes while planning, so one
  // element against two gives "tuple required". A list's length is not part of its type, so the
  // plan is unsafe and an empty list fails later with "a tuple of length 1 is required". Sets can
  // shrink on conversion: "1" and "01" are two strings but one number, so two elements become one.
  // Object targets are planned from the target's attributes, which is why an extra "z" is dropped
  // and an absent optional attribute becomes a null of its type.
  RunCases({
      {"list number to list string", L({Num(1), Num(2)}), ListT(StrT()), L({Str("1"), Str("2")}),
       ""},
      {"list string to list number", L({Str("1"), Str("x")}), ListT(NumT()), std::nullopt,
       "element 1: a number is required"},
      {"empty list keeps the target element type", ListValEmpty(NumT()), ListT(StrT()),
       ListValEmpty(StrT()), ""},
      {"set number to set string", S({Num(2), Num(10)}), SetT(StrT()), S({Str("10"), Str("2")}),
       ""},
      {"set string to set number merges", S({Str("1"), Str("01")}), SetT(NumT()), S({Num(1)}), ""},
      {"map number to map string", M({{"a", Num(1)}}), MapT(StrT()), M({{"a", Str("1")}}), ""},
      {"map string to map number", M({{"a", Str("x")}}), MapT(NumT()), std::nullopt,
       "element \"a\": a number is required"},
      {"list to set", L({Str("b"), Str("a"), Str("b")}), SetT(StrT()), S({Str("a"), Str("b")}), ""},
      {"set to list in set order", S({Num(3), Num(1)}), ListT(StrT()), L({Str("1"), Str("3")}), ""},
      {"set to list, element error", S({Str("b"), Str("a")}), ListT(NumT()), std::nullopt,
       "element: a number is required"},
      {"list to map: none", L({Str("a")}), MapT(StrT()), std::nullopt, "map of string required"},
      {"set to map: none", S({Str("a")}), MapT(StrT()), std::nullopt, "map of string required"},
      {"list to tuple", L({Str("1"), Str("x")}), TupleT({NumT(), StrT()}), T({Num(1), Str("x")}),
       ""},
      {"list to tuple, wrong length", ListValEmpty(StrT()), TupleT({NumT()}), std::nullopt,
       "a tuple of length 1 is required"},
      {"set to tuple in set order", S({Str("b"), Str("a")}), TupleT({StrT(), StrT()}),
       T({Str("a"), Str("b")}), ""},
      {"tuple to tuple", T({Num(1), True()}), TupleT({StrT(), StrT()}), T({Str("1"), Str("true")}),
       ""},
      {"tuple to tuple backwards", T({Str("1"), Str("true")}), TupleT({NumT(), BoolT()}),
       T({Num(1), True()}), ""},
      {"tuple lengths differ", T({Num(1)}), TupleT({NumT(), NumT()}), std::nullopt,
       "tuple required"},
      {"tuple to list of string", T({True(), Num(1)}), ListT(StrT()), L({Str("true"), Str("1")}),
       ""},
      {"tuple to set of string", T({Str("a"), Str("a")}), SetT(StrT()), S({Str("a")}), ""},
      {"empty tuple to list", EmptyTupleVal(), ListT(StrT()), ListValEmpty(StrT()), ""},
      {"tuple to string", T({Str("a")}), StrT(), std::nullopt, "string required"},
      {"list to string", L({Str("a")}), StrT(), std::nullopt, "string required"},
      {"tuple into list of objects", T({O({{"a", Str("x")}})}), ListT(ObjT({{"a", NumT()}})),
       std::nullopt, "element 0: attribute \"a\": a number is required"},
      {"object to map", O({{"a", Num(1)}, {"b", Str("x")}}), MapT(StrT()),
       M({{"a", Str("1")}, {"b", Str("x")}}), ""},
      {"object to map, attribute error", O({{"a", Str("x")}}), MapT(NumT()), std::nullopt,
       "attribute \"a\": a number is required"},
      {"map to object", M({{"a", Str("1")}, {"z", Str("q")}}), ObjT({{"a", NumT()}}),
       O({{"a", Num(1)}}), ""},
      {"map to object, missing key", M({{"z", Str("q")}}), ObjT({{"a", NumT()}}), std::nullopt,
       "attribute \"a\" is required"},
      {"map to object, optional key", M({{"z", Str("q")}}),
       ObjOptT({{"a", NumT()}, {"z", StrT()}}, {"a"}), O({{"a", NullVal(NumT())}, {"z", Str("q")}}),
       ""},
      {"object to object with optional", O({{"a", Str("x")}}),
       ObjOptT({{"a", StrT()}, {"b", NumT()}}, {"b"}), O({{"a", Str("x")}, {"b", NullVal(NumT())}}),
       ""},
      {"object missing attribute", O({{"b", Num(1)}}), ObjT({{"a", StrT()}}), std::nullopt,
       "attribute \"a\" is required"},
      {"object drops extra attributes", O({{"a", Str("x")}, {"z", Num(1)}}), ObjT({{"a", StrT()}}),
       O({{"a", Str("x")}}), ""},
      {"nested object path", O({{"cfg", O({{"x", Num(1)}})}}),
       ObjT({{"cfg", ObjT({{"port", NumT()}})}}), std::nullopt,
       "attribute \"cfg\": attribute \"port\" is required"},
      {"empty object inside a list gains optional attributes", T({EmptyObjectVal()}),
       ListT(ObjOptT({{"a", NumT()}}, {"a"})), L({O({{"a", NullVal(NumT())}})}), ""},
      {"empty object inside a list lacks a required attribute", L({EmptyObjectVal()}),
       ListT(ObjT({{"a", NumT()}})), std::nullopt, "element 0: attribute \"a\" is required"},
      {"object to tuple: none", O({{"a", Num(1)}}), TupleT({NumT()}), std::nullopt,
       "tuple required"},
      {"tuple to object: none", T({Num(1)}), ObjT({{"a", NumT()}}), std::nullopt,
       "object required"},
  });
}

// With a dynamic element type the elements must agree on one type. String and number unify to
// string, so ("a", 1) becomes ["a", "1"]; number and bool have no common type and the conversion
// fails.
TEST(ConvertTest, DynamicElementTypes) {
  // Dynamic elements take no part in choosing the type. They can't rescue a mix of number and
  // bool, and beside "a" they turn into an unknown and a null of string. When nothing but dynamic
  // elements is left, the element type stays dynamic. A stored no-value is skipped in the same way
  // while planning and then fails at its own position. In the nested row the inner tuples plan to
  // list of number and list of string; these unify to list of string, so the inner 1 becomes "1".
  RunCases({
      {"unify to string", T({Str("a"), Num(1)}), ListT(DynT()), L({Str("a"), Str("1")}), ""},
      {"number and bool", T({Num(1), True()}), ListT(DynT()), std::nullopt,
       "list of any single type required"},
      {"number, bool and dynamic", T({Num(1), True(), DynamicVal()}), ListT(DynT()), std::nullopt,
       "list of any single type required"},
      {"dynamic elements adapt", T({Str("a"), DynamicVal(), NullVal(DynT())}), ListT(DynT()),
       L({Str("a"), UnknownVal(StrT()), NullVal(StrT())}), ""},
      {"all dynamic", T({DynamicVal()}), ListT(DynT()), L({DynamicVal()}), ""},
      {"empty tuple", EmptyTupleVal(), SetT(DynT()), SetValEmpty(DynT()), ""},
      {"object to map of dynamic", O({{"a", Num(1)}, {"b", Str("x")}}), MapT(DynT()),
       M({{"a", Str("1")}, {"b", Str("x")}}), ""},
      {"object to map of dynamic fails", O({{"a", Num(1)}, {"b", True()}}), MapT(DynT()),
       std::nullopt, "map of any single type required"},
      {"stored no-value", T({TypedValue()}), ListT(DynT()), std::nullopt,
       "element 0: a value is required"},
      {"list of dynamic accepts a list", L({Num(1)}), ListT(DynT()), L({Num(1)}), ""},
      {"nested dynamic", T({T({Num(1)}), T({Str("a")})}), ListT(ListT(DynT())),
       L({L({Str("1")}), L({Str("a")})}), ""},
  });
}

TEST(ConvertTest, NullsUnknownsAndNoValue) {
  // Bounds of 1 and 5 say something about a number but nothing about its text, so after conversion
  // to string just the not-null refinement is expected to remain.
  TypedValue bounded = UnknownVal(NumT())
                           .Refine()
                           .NotNull()
                           .NumberLowerBound(Number::FromInt64(1), true)
                           .NumberUpperBound(Number::FromInt64(5), true)
                           .Build()
                           .value();
  // A list known to hold 2 or 3 elements. Converting to another list keeps the count, so both
  // bounds stay. In a set, equal elements merge: 2 may shrink to 1, though not to 0, while 3
  // remains the most there can be.
  TypedValue list13 = UnknownVal(ListT(StrT()))
                          .Refine()
                          .NotNull()
                          .CollectionLengthLowerBound(2)
                          .CollectionLengthUpperBound(3)
                          .Build()
                          .value();
  // Types are checked even when there is no content to convert: a null list fails against string
  // just as an unknown one does, while a null number becomes a null string. A null of the dynamic
  // type carries no type to object to, so it takes the target's. The no-value is refused even by a
  // dynamic target. An unknown string inside a known list becomes an unknown number, since there
  // is no text yet that could fail to parse.
  RunCases({
      {"null of dynamic to string", NullVal(DynT()), StrT(), NullVal(StrT()), ""},
      {"dynamic unknown to list", DynamicVal(), ListT(StrT()), UnknownVal(ListT(StrT())), ""},
      {"null list to string", NullVal(ListT(StrT())), StrT(), std::nullopt, "string required"},
      {"unknown list to string", UnknownVal(ListT(StrT())), StrT(), std::nullopt,
       "string required"},
      {"null number to string", NullVal(NumT()), StrT(), NullVal(StrT()), ""},
      {"refined number to string keeps only not null", bounded, StrT(),
       RefineNotNull(UnknownVal(StrT())), ""},
      {"list to list keeps length bounds", list13, ListT(NumT()),
       UnknownVal(ListT(NumT()))
           .Refine()
           .NotNull()
           .CollectionLengthLowerBound(2)
           .CollectionLengthUpperBound(3)
           .Build()
           .value(),
       ""},
      {"list to set lowers the lower bound", list13, SetT(StrT()),
       UnknownVal(SetT(StrT()))
           .Refine()
           .NotNull()
           .CollectionLengthLowerBound(1)
           .CollectionLengthUpperBound(3)
           .Build()
           .value(),
       ""},
      {"unknown tuple to list of dynamic", UnknownVal(TupleT({StrT(), NumT()})), ListT(DynT()),
       UnknownVal(ListT(StrT())), ""},
      {"null tuple to list of dynamic", NullVal(TupleT({NumT()})), ListT(DynT()),
       NullVal(ListT(NumT())), ""},
      {"the no-value", TypedValue(), StrT(), std::nullopt, "a value is required"},
      {"the no-value to dynamic", TypedValue(), DynT(), std::nullopt, "a value is required"},
      {"known list with unknown element", L({Str("1"), UnknownVal(StrT())}), ListT(NumT()),
       L({Num(1), UnknownVal(NumT())}), ""},
  });
}

// Marks stay at their level, except in a set: there the mark of one element moves to the set as a
// whole, so the marked and the unmarked "x" merge into a single element of a marked set.
TEST(ConvertTest, Marks) {
  // The error rows guard against leaking marked content through the path. A mark on a container,
  // or on anything above it, reduces "element \"k\"" to a bare "element". A mark on the element
  // itself hides its content but not its position, so "element 1" is still reported. Attribute
  // names remain visible, as "attribute \"m\"" shows.
  RunCases({
      {"sensitive string to number", Sens(Str("5")), NumT(), Sens(Num(5)), ""},
      {"marked element stays on the element", T({Sens(Str("a")), Str("b")}), ListT(StrT()),
       L({Sens(Str("a")), Str("b")}), ""},
      {"marked list keeps its mark", Sens(L({Num(1)})), ListT(StrT()), Sens(L({Str("1")})), ""},
      {"set target hoists element marks", L({Sens(Str("x")), Str("x")}), SetT(StrT()),
       Sens(S({Str("x")})), ""},
      {"marked null", Sens(NullVal(NumT())), StrT(), Sens(NullVal(StrT())), ""},
      {"marked unknown", Sens(UnknownVal(NumT())), StrT(), Sens(UnknownVal(StrT())), ""},
      {"key hidden inside a marked map", Sens(M({{"k1", Str("x")}})), MapT(NumT()), std::nullopt,
       "element: a number is required"},
      {"index hidden inside a marked list", Sens(L({Str("x")})), ListT(NumT()), std::nullopt,
       "element: a number is required"},
      {"hidden below a marked ancestor", Sens(O({{"m", M({{"k", Str("x")}})}})),
       ObjT({{"m", MapT(NumT())}}), std::nullopt, "attribute \"m\": element: a number is required"},
      {"marked element does not hide its own index", L({Str("1"), Sens(Str("x"))}), ListT(NumT()),
       std::nullopt, "element 1: a number is required"},
  });
}

// A capsule converts to its own type or to dynamic, and in both cases comes back equal. The
// planner has no case for capsule targets, so another capsule type or a string gets no plan and
// fails from the types.
TEST(ConvertTest, Capsules) {
  TypedValue c = CapsuleVal(Closure(), std::make_shared<int>(1));
  RunCases({
      {"capsule to itself", c, ValueType::Capsule(Closure()), c, ""},
      {"capsule to dynamic", c, DynT(), c, ""},
      {"capsule to another capsule", c, ValueType::Capsule(Expr()), std::nullopt,
       "expression required"},
      {"capsule to string", c, StrT(), std::nullopt, "string required"},
      {"string to capsule", Str("x"), ValueType::Capsule(Closure()), std::nullopt,
       "expression closure required"},
  });
}

// Each row fails for a different reason, so callers can tell the failures apart without parsing
// the text.
TEST(ConvertTest, ErrorKinds) {
  struct KindCase {
    TypedValue in;
    ValueType to;
    ConvertErrorKind kind;
  };
  // Number to bool has no plan. The other typed rows do have one and fail on the value: "x" is no
  // number, the empty object lacks the required "a", and the empty list is one element short of
  // the tuple. The last row holds no value to convert.
  std::vector<KindCase> cases = {
      {Num(1), BoolT(), ConvertErrorKind::NoConversion},
      {Str("x"), NumT(), ConvertErrorKind::BadValue},
      {O({}), ObjT({{"a", NumT()}}), ConvertErrorKind::Missing},
      {ListValEmpty(NumT()), TupleT({NumT()}), ConvertErrorKind::Length},
      {TypedValue(), NumT(), ConvertErrorKind::NoValue},
  };
  for (const KindCase& c : cases) {
    Expected<TypedValue, ConvertError> got = Convert(c.in, c.to);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Kind(), c.kind) << got.error().Text();
  }
}

// Looks at the path as data instead of text. Message() leaves the path out, while Text() puts it
// in front, as "element 0: attribute \"a\": a number is required".
TEST(ConvertTest, ErrorPathSteps) {
  Expected<TypedValue, ConvertError> got =
      Convert(T({O({{"a", Str("x")}})}), ListT(ObjT({{"a", NumT()}})));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "a number is required");
  // Fatal, because the checks below index steps 0 and 1.
  ASSERT_EQ(got.error().Path().size(), 2u);
  // Steps run from the outside in: first the index into the tuple, held as a number value, then
  // the attribute name.
  std::vector<PathStep> steps = got.error().Path().Steps();
  EXPECT_FALSE(steps[0].IsGetAttr());
  EXPECT_TRUE(steps[0].Key().RawEquals(Num(0)));
  EXPECT_TRUE(steps[1].IsGetAttr());
  EXPECT_EQ(steps[1].Name(), "a");
}

TEST(ConvertTest, LookupSafety) {
  struct LookupCase {
    ValueType from, to;
    // Whether GetConversion and GetConversionUnsafe should find something. Both use the same plan
    // and the first just adds a condition, so a row with `safe` true must have `unsafe` true as
    // well.
    bool safe, unsafe;
  };
  // A plan is as weak as its weakest part. Tuple (number, bool) to list of string is safe because
  // both elements are; with a dynamic element type the same tuple has no plan, as its elements
  // share no type. List to tuple is unsafe even for equal element types, since the length is known
  // per value. Object {b} to {a} is unsafe while "a" is required and safe once it is optional. A
  // single attribute without a plan, such as list to number, rules out the whole object.
  std::vector<LookupCase> cases = {
      {NumT(), StrT(), true, true},
      {BoolT(), StrT(), true, true},
      {StrT(), NumT(), false, true},
      {StrT(), BoolT(), false, true},
      {NumT(), BoolT(), false, false},
      {DynT(), ListT(NumT()), true, true},
      {StrT(), DynT(), true, true},
      {ListT(NumT()), ListT(StrT()), true, true},
      {ListT(StrT()), ListT(NumT()), false, true},
      {ListT(NumT()), SetT(StrT()), true, true},
      {SetT(NumT()), ListT(NumT()), true, true},
      {MapT(NumT()), MapT(StrT()), true, true},
      {ListT(NumT()), MapT(NumT()), false, false},
      {TupleT({NumT(), BoolT()}), ListT(StrT()), true, true},
      {TupleT({NumT(), BoolT()}), ListT(DynT()), false, false},
      {TupleT({NumT(), StrT()}), ListT(DynT()), true, true},
      {TupleT({StrT()}), ListT(NumT()), false, true},
      {ListT(StrT()), TupleT({StrT()}), false, true},
      {TupleT({NumT()}), TupleT({StrT()}), true, true},
      {TupleT({NumT()}), TupleT({StrT(), StrT()}), false, false},
      {ObjT({{"a", NumT()}}), MapT(StrT()), true, true},
      {MapT(StrT()), ObjT({{"a", StrT()}}), false, true},
      {ObjT({{"a", NumT()}, {"b", NumT()}}), ObjT({{"a", StrT()}}), true, true},
      {ObjT({{"b", NumT()}}), ObjT({{"a", StrT()}}), false, true},
      {ObjT({{"b", NumT()}}), ObjOptT({{"a", StrT()}}, {"a"}), true, true},
      {ObjT({{"a", ListT(NumT())}}), ObjT({{"a", NumT()}}), false, false},
      {ValueType::Capsule(Closure()), ValueType::Capsule(Closure()), true, true},
      {ValueType::Capsule(Closure()), ValueType::Capsule(Expr()), false, false},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.from.DebugString() + " -> " + c.to.DebugString());
    std::optional<Conversion> safe = GetConversion(c.from, c.to);
    std::optional<Conversion> any = GetConversionUnsafe(c.from, c.to);
    EXPECT_EQ(safe.has_value(), c.safe);
    EXPECT_EQ(any.has_value(), c.unsafe);
    // Rows without any conversion end here; there is no object to ask.
    if (any) {
      // The unsafe lookup may return a conversion that is in fact safe, and Safe() must then say
      // so.
      EXPECT_EQ(any->Safe(), c.safe);
      EXPECT_TRUE(any->From() == c.from);
      EXPECT_TRUE(any->To() == c.to);
    }
  }
}

TEST(ConvertTest, ConversionObjectApplies) {
  std::optional<Conversion> c = GetConversionUnsafe(StrT(), NumT());
  ASSERT_TRUE(c.has_value());
  // The value has the type the lookup was made for, so the call operator passes it on as already
  // planned.
  Expected<TypedValue, ConvertError> ok = (*c)(Str("42"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->RawEquals(Num(42)));
  Expected<TypedValue, ConvertError> bad = (*c)(Str("x"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "a number is required");
  // Applied to a value of another type, the conversion checks the types afresh.
  Expected<TypedValue, ConvertError> other = (*c)(L({Str("1")}));
  ASSERT_FALSE(other.has_value());
  // "number required" is the wording of the type stage, which shows that the list was not treated
  // as a planned string; that would have been an error about its text.
  EXPECT_EQ(other.error().Text(), "number required");
}

// Optional markers describe what a target accepts and must not end up in the type of a result. "b"
// is absent from the input and still appears in the result's type, now as an ordinary attribute.
TEST(ConvertTest, OptionalMarkersNeverReachValues) {
  ValueType want = ObjOptT({{"a", StrT()}, {"b", NumT()}}, {"b"});
  Expected<TypedValue, ConvertError> got = Convert(O({{"a", Str("x")}}), want);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Type() == ObjT({{"a", StrT()}, {"b", NumT()}}));
  EXPECT_TRUE(got->Type().OptionalAttributes().empty());
  // Takes another route: a null of the dynamic type is not rebuilt attribute by attribute but gets
  // the target type directly, so the markers have to be stripped there too.
  Expected<TypedValue, ConvertError> null = Convert(NullVal(DynT()), want);
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->Type().OptionalAttributes().empty());
}

// A1: a value nested 1,024 deep converts on a thread with a 2 MiB stack (sanitizers make
// every frame several times larger, so their builds get more room).
TEST(ConvertTest, DeepValueOnSmallStack) {
  // Carries the outcome out of `run`, which returns a pointer and so can't use the ASSERT macros;
  // these need a function returning void.
  struct Job {
    bool ok = false;
    std::string detail;
  } job;
  auto run = [](void* arg) -> void* {
    Job* j = static_cast<Job*>(arg);
    TypedValue v = Str("x");
    ValueType toString = StrT();
    ValueType toNumber = NumT();
    // Starting at 1 counts the string itself as a level, so kMaxValueDepth - 1 wraps reach the
    // limit exactly. Both target types grow in step with the value, giving each tuple a list to
    // become.
    for (int i = 1; i < kMaxValueDepth; ++i) {
      v = TupleVal({v}).value();
      toString = ListT(toString);
      toNumber = ListT(toNumber);
    }
    Expected<TypedValue, ConvertError> got = Convert(v, toString);
    if (!got.has_value()) {
      // Kept for the final EXPECT, which prints it on the test's side.
      j->detail = got.error().Message();
      return nullptr;
    }
    j->ok = got->Depth() == kMaxValueDepth && got->Type() == toString;
    // A failure at the bottom reports the whole path.
    Expected<TypedValue, ConvertError> bad = Convert(v, toNumber);
    // One path step per tuple and none for the string at the bottom gives kMaxValueDepth - 1
    // steps. The order of the && terms matters: error() is read after it is known that there is no
    // value.
    j->ok = j->ok && !bad.has_value() &&
            bad.error().Path().size() == static_cast<std::size_t>(kMaxValueDepth - 1) &&
            bad.error().Message() == "a number is required";
    return nullptr;
  };
  // The pointer `run` returns is dropped, as the outcome is in `job`. A false result here ends the
  // test before `job` is looked at.
  ASSERT_TRUE(testing::RunOnStack(testing::kDeepValueStack, [&] { run(&job); }));
  EXPECT_TRUE(job.ok) << job.detail;
}

}  // namespace
}  // namespace ovpolicy::value

namespace ovpolicy::value {
namespace {

// Tuples whose elements already have the list's primitive element type become lists of the
// same elements; every other tuple still takes the element-by-element road.
TEST(ConvertTest, TupleOfConformingElementsToList) {
  using namespace ovpolicy::value::testing;  // NOLINT
  // The rows vary one thing at a time around a tuple of conforming elements, so that a quick road
  // and the general one give the same answers: marks stay on element or tuple, unknowns and nulls
  // stay in place, and a single 2 among strings still becomes "2". A list inside the tuple has no
  // plan to string and fails from the types, without a position; "x" to number has a plan and
  // fails at element 1.
  RunCases({
      {"strings", T({Str("a"), Str("b"), Str("c")}), ListT(StrT()),
       L({Str("a"), Str("b"), Str("c")}), ""},
      {"numbers", T({Num(1), Num(2)}), ListT(NumT()), L({Num(1), Num(2)}), ""},
      {"bools", T({True(), False()}), ListT(BoolT()), L({True(), False()}), ""},
      {"unknown and null elements", T({Str("a"), UnknownVal(StrT()), NullVal(StrT())}),
       ListT(StrT()), L({Str("a"), UnknownVal(StrT()), NullVal(StrT())}), ""},
      {"a marked element keeps its mark", T({Sens(Str("a")), Str("b")}), ListT(StrT()),
       L({Sens(Str("a")), Str("b")}), ""},
      {"a marked tuple gives a marked list", Sens(T({Str("a"), Str("b")})), ListT(StrT()),
       Sens(L({Str("a"), Str("b")})), ""},
      {"an element of another type is converted", T({Str("a"), Num(2), True()}), ListT(StrT()),
       L({Str("a"), Str("2"), Str("true")}), ""},
      {"an element of the dynamic type", T({Str("a"), DynamicVal()}), ListT(StrT()),
       L({Str("a"), UnknownVal(StrT())}), ""},
      {"an element that does not convert", T({Num(1), Str("x")}), ListT(NumT()), std::nullopt,
       "element 1: a number is required"},
      {"a list element", T({Str("a"), L({Str("b")})}), ListT(StrT()), std::nullopt,
       "list of string required"},
      {"to a set the repeats merge", T({Str("a"), Str("a")}), SetT(StrT()), S({Str("a")}), ""},
      {"unknown tuple", UnknownVal(TupleT({StrT(), StrT()})), ListT(StrT()),
       UnknownVal(ListT(StrT())), ""},
      {"null tuple", NullVal(TupleT({StrT()})), ListT(StrT()), NullVal(ListT(StrT())), ""},
  });
}

// A value that needs no conversion is named so exactly when converting gives it back as it is.
TEST(ConvertsAsItIsTest, AgreesWithConvert) {
  const TypedValue tuple = TupleVal({StringVal("a"), StringVal("b")}).value();
  const TypedValue list = ListVal({StringVal("a")}).value();
  const TypedValue object = ObjectVal({{"a", True()}}).value();
  struct Case {
    const char* name;
    TypedValue in;
    ValueType to;
    // The expected answer of ConvertsAsItIs, which also decides what is checked on the result of
    // Convert.
    bool asItIs;
  } cases[] = {
      {"string to string", StringVal("x"), ValueType::String(), true},
      {"string to dynamic", StringVal("x"), ValueType::Dynamic(), true},
      {"number to string", NumberIntVal(3), ValueType::String(), false},
      {"null string to string", NullVal(ValueType::String()), ValueType::String(), true},
      {"unknown bool to bool", UnknownVal(ValueType::Bool()), ValueType::Bool(), true},
      {"marked string to string", StringVal("x").Mark(SensitiveMark()), ValueType::String(), true},
      {"list to its own type", list, ValueType::List(ValueType::String()), true},
      {"list to list of dynamic", list, ValueType::List(ValueType::Dynamic()), true},
      {"tuple to list", tuple, ValueType::List(ValueType::String()), false},
      {"object to map", object, ValueType::Map(ValueType::Bool()), false},
      {"no value to dynamic", TypedValue(), ValueType::Dynamic(), false},
  };
  // The tuple and object rows matter here: their elements already fit the target, but the
  // container's own type does not conform, so the answer is false and a new value has to be built.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertsAsItIs(c.in, c.to), c.asItIs);
    Expected<TypedValue, ConvertError> got = Convert(c.in, c.to);
    if (c.asItIs) {
      ASSERT_TRUE(got.has_value());
      // IsSame rather than RawEquals: the promise is that the input itself comes back, so an equal
      // copy is not enough.
      EXPECT_TRUE(got->IsSame(c.in));
    } else if (got.has_value()) {
      // Reached when the conversion built something new. The no-value row fails to convert and
      // leaves nothing to compare.
      EXPECT_FALSE(got->IsSame(c.in));
    }
  }
}

}  // namespace
}  // namespace ovpolicy::value
