/*
 * Checks equality, identity, ordering and logic on values, mostly through tables that pair
 * operands with an expected true, false or unknown. Small helpers build integers, bounded unknowns
 * and marked values, and ExpectBool strips marks before judging a result, so marks are asserted
 * separately. The language equality table runs in both operand orders and also checks the
 * negation, while the identity table compares every value with every other by group number. Misuse
 * such as ordering a null is expected to throw.
 */
#include <gtest/gtest.h>

#include "value/refine.h"

#include "value/value.h"

namespace ovpolicy::value {
namespace {

const ValueType& S() { return ValueType::String(); }
const ValueType& N() { return ValueType::Number(); }
const Mark& Sens() { return SensitiveMark(); }
TypedValue Int(std::int64_t i) { return NumberIntVal(i); }
Number Num(std::int64_t i) { return Number::FromInt64(i); }

// Builds a non-null unknown number limited to the given range. The flags say whether each end
// belongs to it, so (1, true, 5, false) means [1,5).
TypedValue UnknownRange(std::int64_t lo, bool loIncl, std::int64_t hi, bool hiIncl) {
  return UnknownVal(N())
      .Refine()
      .NotNull()
      .NumberLowerBound(Num(lo), loIncl)
      .NumberUpperBound(Num(hi), hiIncl)
      .Build()
      .value();
}

// The expected outcome of a bool operation, with unknown as a result in its own right rather than
// a failure.
enum class Want { False, True, Unknown };

void ExpectBool(const TypedValue& got, Want want) {
  TypedValue v = got.Unmark().first;
  // Even an unknown result must have type bool. On a mismatch ASSERT_EQ leaves only this helper,
  // so the calling test carries on.
  ASSERT_EQ(v.Type(), ValueType::Bool()) << got.DebugString();
  switch (want) {
    case Want::True: EXPECT_TRUE(v.True()) << got.DebugString(); break;
    case Want::False:
      // Known and non-null are checked before AsBool, so an unknown or null result cannot pass for
      // False.
      EXPECT_TRUE(v.IsKnown() && !v.IsNull() && !v.AsBool()) << got.DebugString();
      break;
    case Want::Unknown: EXPECT_FALSE(v.IsKnown()) << got.DebugString(); break;
  }
}

TEST(EqualsTest, Table) {
  // With prefix "ab" the unknown may still be "abc", but never "ax", nor "a", which is too short.
  TypedValue unknownPrefix = UnknownVal(S()).Refine().StringPrefixFull("ab").Build().value();
  // Rows cover the order of decisions in equality: nulls and types, then ranges, then contents.
  // Closed and open ends are tried side by side: 5 may lie in [1,5], giving Unknown, but not in
  // [1,5), giving False.
  struct Case {
    const char* name;
    TypedValue a, b;
    Want want;
  } cases[] = {
      {"null with null", NullVal(ValueType::Dynamic()), NullVal(ValueType::Dynamic()), Want::True},
      {"null with 1", NullVal(ValueType::Dynamic()), Int(1), Want::False},
      {"1 with \"1\"", Int(1), StringVal("1"), Want::False},
      {"null string with null number", NullVal(S()), NullVal(N()), Want::True},
      {"unknown [1,5] with 7", UnknownRange(1, true, 5, true), Int(7), Want::False},
      {"unknown [1,5) with 5", UnknownRange(1, true, 5, false), Int(5), Want::False},
      {"unknown [1,5] with 5", UnknownRange(1, true, 5, true), Int(5), Want::Unknown},
      {"not-null string with null", RefineNotNull(UnknownVal(S())), NullVal(S()), Want::False},
      {"unknown number with 1", UnknownVal(N()), Int(1), Want::Unknown},
      {"unknown with dynamic", UnknownVal(N()), DynamicVal(), Want::Unknown},
      {"dynamic with string", DynamicVal(), StringVal("x"), Want::Unknown},
      {"list vs tuple", ListVal({Int(1)}).value(), TupleVal({Int(1)}).value(), Want::False},
      {"list[1,u] vs [2,3]", ListVal({Int(1), UnknownVal(N())}).value(),
       ListVal({Int(2), Int(3)}).value(), Want::False},
      {"list[1,u] vs [1,2]", ListVal({Int(1), UnknownVal(N())}).value(),
       ListVal({Int(1), Int(2)}).value(), Want::Unknown},
      {"lists of different length", ListVal({Int(1)}).value(), ListVal({Int(1), Int(2)}).value(),
       Want::False},
      {"prefix ab with abc", unknownPrefix, StringVal("abc"), Want::Unknown},
      {"prefix ab with ax", unknownPrefix, StringVal("ax"), Want::False},
      {"prefix ab with a", unknownPrefix, StringVal("a"), Want::False},
      {"maps", MapVal({{"a", Int(1)}}).value(), MapVal({{"a", Int(1)}}).value(), Want::True},
      {"maps differing keys", MapVal({{"a", Int(1)}}).value(), MapVal({{"b", Int(1)}}).value(),
       Want::False},
      {"sets", SetVal({Int(2), Int(1)}).value(), SetVal({Int(1), Int(2), Int(1)}).value(),
       Want::True},
      {"sets partly unknown", SetVal({Int(1), UnknownVal(N())}).value(),
       SetVal({Int(1), Int(2)}).value(), Want::Unknown},
      {"sets lengths differ", SetVal({UnknownVal(N())}).value(), SetVal({Int(1), Int(2)}).value(),
       Want::False},
      {"objects", ObjectVal({{"a", StringVal("x")}}).value(),
       ObjectVal({{"a", StringVal("x")}}).value(), Want::True},
      {"no-values", TypedValue(), TypedValue(), Want::True},
      {"no-value with null", TypedValue(), NullVal(ValueType::Dynamic()), Want::False},
      {"big numbers", ParseNumberVal("0.1").value(), ParseNumberVal("0.10").value(), Want::True},
      {"length ranges disjoint",
       UnknownVal(ValueType::List(S())).Refine().CollectionLengthLowerBound(2).Build().value(),
       ListVal({StringVal("a")}).value(), Want::False},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectBool(Equals(c.a, c.b), c.want);
    // Swapping operands must not change the answer. This reaches the branches that treat the left
    // and right sides separately, such as a known string against a prefix.
    ExpectBool(Equals(c.b, c.a), c.want);
    // The expected NotEqual result swaps True and False but keeps Unknown.
    Want neg = c.want == Want::Unknown ? Want::Unknown
               : c.want == Want::True  ? Want::False
                                       : Want::True;
    ExpectBool(NotEqual(c.a, c.b), neg);
  }
}

TEST(EqualsTest, UnknownResultIsRefinedNotNull) {
  TypedValue r = Equals(UnknownVal(N()), Int(1));
  // The operand here may be null, yet the comparison result may not.
  EXPECT_TRUE(r.Range().DefinitelyNotNull());
}

TEST(EqualsTest, MarksFromEveryDepth) {
  TypedValue r = Equals(Int(1).Mark(Sens()), Int(1));
  EXPECT_TRUE(r.HasMark(Sens()));
  EXPECT_TRUE(r.Unmark().first.True());
  // The mark sits on the element, not on the list, so it is found only by looking inside the
  // operand.
  TypedValue deep = ListVal({Int(1).Mark(Sens())}).value();
  // 1 against 2 is a definite False, and the mark must survive that outcome too.
  TypedValue r2 = Equals(deep, ListVal({Int(2)}).value());
  EXPECT_TRUE(r2.HasMark(Sens()));
  ExpectBool(r2, Want::False);
}

TEST(RawEqualsTest, Identity) {
  EXPECT_TRUE(TypedValue().RawEquals(TypedValue()));
  EXPECT_FALSE(TypedValue().RawEquals(NullVal(ValueType::Dynamic())));
  // Marks are part of identity, although Equals ignores them when deciding its answer.
  EXPECT_FALSE(StringVal("a").RawEquals(StringVal("a").Mark(Sens())));
  EXPECT_TRUE(StringVal("a").Mark(Sens()).RawEquals(StringVal("a").Mark(Sens())));
  // Null types matter here, whereas the equality table expects a null string and a null number to
  // be equal.
  EXPECT_FALSE(NullVal(S()).RawEquals(NullVal(N())));
  EXPECT_FALSE(UnknownVal(N()).RawEquals(RefineNotNull(UnknownVal(N()))));
  // The two refinements are built separately, so this passes by comparing their contents.
  EXPECT_TRUE(RefineNotNull(UnknownVal(N())).RawEquals(RefineNotNull(UnknownVal(N()))));
  EXPECT_FALSE(ListVal({Int(1).Mark(Sens())})->RawEquals(ListVal({Int(1)}).value()));
  EXPECT_TRUE(ListVal({Int(1)})->RawEquals(ListVal({Int(1)}).value()));
  // RawEquals rejects differing tags, so a Number holding a small integer has to end up stored in
  // the same form as Int(3).
  EXPECT_TRUE(NumberVal(Number::FromInt64(3)).RawEquals(Int(3)));
}

// Every pair of a table of values is strictly identical exactly when both are in the same
// group: strings against strings made apart, marked, null, unknown and refined ones, and values
// of other kinds that hold the same text or the same refinements.
TEST(RawEqualsTest, PairsAcrossKinds) {
  // Each call builds a fresh unknown, so equal groups are not just copies of one value.
  auto prefixed = [](std::string_view p) {
    return UnknownVal(S()).Refine().NotNull().StringPrefixFull(p).Build().value();
  };
  // Long text for groups 5 and 6, which differ only by one final character, so a comparison that
  // stopped early would confuse them.
  const std::string big(5000, 'q');
  // Rows with the same group number must be identical, and all others must differ. Group 16
  // reaches a third by two routes, 1/3 and 2/6, neither of which divides evenly, so both use full
  // Number division. Group 4 expects two byte spellings to become one string.
  struct Case {
    int group;
    TypedValue v;
  } cases[] = {
      {0, StringVal("a")},
      {0, StringVal(std::string(1, 'a'))},
      {1, StringVal("b")},
      {2, StringVal("")},
      {2, StringVal(std::string())},
      {3, StringVal("a").Mark(Sens())},
      {3, StringVal("a").Mark(Sens())},
      {4, StringVal("\xC3\xA9")},
      {4, StringVal("e\xCC\x81")},
      {5, StringVal(big)},
      {5, StringVal(big)},
      {6, StringVal(big + "r")},
      {7, NullVal(S())},
      {8, UnknownVal(S())},
      {9, RefineNotNull(UnknownVal(S()))},
      {9, RefineNotNull(UnknownVal(S()))},
      {10, prefixed("ab")},
      {10, prefixed("ab")},
      {11, prefixed("ac")},
      {12, prefixed("ab").Mark(Sens())},
      {13, RefineNotNull(UnknownVal(N()))},
      {14, StringVal("1")},
      {15, Int(1)},
      {16, DivideValues(Int(1), Int(3)).value()},
      {16, DivideValues(Int(2), Int(6)).value()},
      {17, ListVal({StringVal("a")}).value()},
      {17, ListVal({StringVal("a")}).value()},
      {18, ListVal({StringVal("a").Mark(Sens())}).value()},
      {19, TupleVal({StringVal("a")}).value()},
      {20, BoolVal(true)},
      {21, TypedValue()},
  };
  for (const Case& x : cases) {
    // The full cross product includes each value with itself and every pair in both orders, so
    // reflexivity and symmetry are covered as well.
    for (const Case& y : cases) {
      SCOPED_TRACE(x.v.DebugString() + " vs " + y.v.DebugString());
      EXPECT_EQ(x.v.RawEquals(y.v), x.group == y.group);
    }
  }
  // What a refined unknown keeps through a mark and back.
  const TypedValue back = prefixed("ab").Mark(Sens()).Unmark().first;
  EXPECT_TRUE(back.RawEquals(prefixed("ab")));
  EXPECT_EQ(back.Range().StringPrefix(), "ab");
  EXPECT_TRUE(back.Range().DefinitelyNotNull());
}

TEST(CompareTest, RangesTable) {
  // The two ranges differ only at 5, which separates the closed-end rules from the open-end ones.
  TypedValue r15 = UnknownRange(1, true, 5, true);
  TypedValue r15x = UnknownRange(1, true, 5, false);
  // The operator is stored as a function pointer, so all four comparisons share one table. "5 >=
  // [1,5)" is evaluated as [1,5) <= 5, where touching bounds are enough for True.
  struct Case {
    const char* name;
    TypedValue (*op)(const TypedValue&, const TypedValue&);
    TypedValue a, b;
    Want want;
  } cases[] = {
      {"[1,5] < 10", &LessThan, r15, Int(10), Want::True},
      {"[1,5] < 5", &LessThan, r15, Int(5), Want::Unknown},
      {"[1,5) < 5", &LessThan, r15x, Int(5), Want::True},
      {"3 < unknown", &LessThan, Int(3), UnknownVal(N()), Want::Unknown},
      {"[1,5] < 1", &LessThan, r15, Int(1), Want::False},
      {"[1,5] <= 5", &LessThanOrEqual, r15, Int(5), Want::True},
      {"[1,5] <= 0", &LessThanOrEqual, r15, Int(0), Want::False},
      {"[1,5] <= 1", &LessThanOrEqual, r15, Int(1), Want::Unknown},
      {"10 > [1,5]", &GreaterThan, Int(10), r15, Want::True},
      {"5 >= [1,5)", &GreaterThanOrEqual, Int(5), r15x, Want::True},
      {"2 < 3", &LessThan, Int(2), Int(3), Want::True},
      {"3 < 3", &LessThan, Int(3), Int(3), Want::False},
      {"3 <= 3", &LessThanOrEqual, Int(3), Int(3), Want::True},
      {"big", &LessThan, ParseNumberVal("1e30").value(), Int(INT64_MAX), Want::False},
      {"+Inf", &GreaterThan, NumberVal(Number::PositiveInfinity()), Int(INT64_MAX), Want::True},
      {"dynamic", &LessThan, DynamicVal(), Int(1), Want::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectBool(c.op(c.a, c.b), c.want);
  }
  // A range that leaves the answer open still yields a non-null unknown. The dynamic row is
  // checked only for being unknown.
  EXPECT_TRUE(LessThan(r15, Int(5)).Range().DefinitelyNotNull());
  EXPECT_TRUE(LessThan(Int(1).Mark(Sens()), Int(2)).HasMark(Sens()));
  // A null is rejected even though its type is number, and a string is rejected for its type.
  EXPECT_THROW(LessThan(NullVal(N()), Int(1)), MisuseError);
  EXPECT_THROW(LessThan(StringVal("a"), Int(1)), MisuseError);
}

TEST(LogicTest, Table) {
  // This unknown is not refined, so it may itself be null, yet Not(u) below must still promise a
  // non-null result.
  TypedValue u = UnknownVal(ValueType::Bool());
  ExpectBool(And(True(), False()), Want::False);
  ExpectBool(And(True(), True()), Want::True);
  // An unknown operand wins here even though False alone would settle an And. The Or row below
  // fixes the same rule for True.
  ExpectBool(And(False(), u), Want::Unknown);
  ExpectBool(Or(True(), u), Want::Unknown);
  ExpectBool(Or(False(), True()), Want::True);
  ExpectBool(Not(False()), Want::True);
  ExpectBool(Not(u), Want::Unknown);
  EXPECT_TRUE(Not(u).Range().DefinitelyNotNull());
  // The mark carries over from one operand even though both are False and the result would be the
  // same without it.
  EXPECT_TRUE(Or(False().Mark(Sens()), False()).HasMark(Sens()));
  EXPECT_THROW(And(NullVal(ValueType::Bool()), True()), MisuseError);
}

}  // namespace
}  // namespace ovpolicy::value
