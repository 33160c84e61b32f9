/*
 * Checks that refinements of unknown values report contradictions, collapse to a known value when
 * one is left and do not loosen, and that ranges read back what was set. The cases go through the
 * chain of Refine, steps and Build, then compare the result with RawEquals or look at its Range.
 * SafeStringPrefix is also called directly, to show that the builder keeps the same text.
 */
#include "value/refine.h"

#include <gtest/gtest.h>

#include "value/text.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

const ValueType& S() { return ValueType::String(); }
const ValueType& N() { return ValueType::Number(); }
Number Num(std::int64_t i) { return Number::FromInt64(i); }

TEST(RefineTest, ContradictionsAndMisapplied) {
  struct Case {
    const char* name;
    // Holds the finished result, error included. The chains run while the table is being filled,
    // and the loop only inspects them.
    Expected<TypedValue> got;
    std::string error;
  } cases[] = {
      {"lower 5 then upper 3",
       UnknownVal(N())
           .Refine()
           .NumberLowerBound(Num(5), true)
           .NumberUpperBound(Num(3), true)
           .Build(),
       "number lower bound is greater than the upper bound"},
      {"equal bounds, one exclusive",
       UnknownVal(N())
           .Refine()
           .NumberLowerBound(Num(3), false)
           .NumberUpperBound(Num(3), true)
           .Build(),
       "number lower bound is greater than the upper bound"},
      {"negative length",
       UnknownVal(ValueType::List(S())).Refine().CollectionLengthLowerBound(-1).Build(),
       "collection length bound must not be negative"},
      {"length bounds cross",
       UnknownVal(ValueType::List(S()))
           .Refine()
           .CollectionLengthUpperBound(2)
           .CollectionLengthLowerBound(3)
           .Build(),
       "collection length lower bound is greater than the upper bound"},
      {"prefixes", UnknownVal(S()).Refine().StringPrefixFull("ab").StringPrefixFull("ac").Build(),
       "string prefix contradicts the existing prefix"},
      {"not null then null", UnknownVal(S()).Refine().NotNull().Null().Build(),
       "a value known not to be null cannot be refined as null"},
      {"wrong type", UnknownVal(S()).Refine().NumberLowerBound(Num(1), true).Build(),
       "refinement does not apply to string"},
      {"wrong type list", UnknownVal(N()).Refine().CollectionLengthLowerBound(1).Build(),
       "refinement does not apply to number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT, because the next line reads error(), which makes sense only for a failed result.
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Message(), c.error);
  }
}

TEST(RefineTest, CollapseAndNoOps) {
  // Bounds of 2 to 2, both inclusive, together with NotNull leave the single number 2. Without
  // NotNull the result would stay unknown, as null would still be possible.
  auto two = UnknownVal(N())
                 .Refine()
                 .NotNull()
                 .NumberLowerBound(Num(2), true)
                 .NumberUpperBound(Num(2), true)
                 .Build();
  EXPECT_TRUE(two->RawEquals(NumberIntVal(2)));
  // A length of at most 0 and not null can only be the empty list of the same element type.
  auto empty =
      UnknownVal(ValueType::List(S())).Refine().NotNull().CollectionLengthUpperBound(0).Build();
  EXPECT_TRUE(empty->RawEquals(ListValEmpty(S())));
  // The known null takes over the mark of the unknown it came from.
  auto null = UnknownVal(S()).Mark(SensitiveMark()).Refine().Null().Build();
  EXPECT_TRUE(null->RawEquals(NullVal(S()).Mark(SensitiveMark())));
  // The builder is inactive for an unknown of Dynamic, so NotNull leaves no trace.
  auto dyn = DynamicVal().Refine().NotNull().Build();
  EXPECT_TRUE(dyn->RawEquals(DynamicVal()));
  // Known values come back unchanged, nothing checked.
  EXPECT_TRUE(
      StringVal("x").Refine().NumberLowerBound(Num(1), true).Build()->RawEquals(StringVal("x")));
  // No-op bounds add nothing.
  auto noop = UnknownVal(N())
                  .Refine()
                  .NumberLowerBound(Number::NegativeInfinity(), true)
                  .NumberUpperBound(Number::PositiveInfinity(), true)
                  .Build();
  EXPECT_TRUE(noop->RawEquals(UnknownVal(N())));
  // 0 and INT64_MAX are the bounds an unrefined value already has, so both steps return early.
  auto lenNoop = UnknownVal(ValueType::Set(S()))
                     .Refine()
                     .CollectionLengthLowerBound(0)
                     .CollectionLengthUpperBound(INT64_MAX)
                     .Build();
  EXPECT_TRUE(lenNoop->RawEquals(UnknownVal(ValueType::Set(S()))));
}

TEST(RefineTest, NeverLoosen) {
  // Traced: the lower bound starts at 5 inclusive, ignores the looser 3, then becomes 5 exclusive,
  // which is tighter at the same number. The upper bound is 9 exclusive and ignores 10.
  auto v = UnknownVal(N())
               .Refine()
               .NumberLowerBound(Num(5), true)
               .NumberLowerBound(Num(3), true)
               .NumberLowerBound(Num(5), false)
               .NumberUpperBound(Num(9), false)
               .NumberUpperBound(Num(10), true)
               .Build()
               .value();
  ValueRange r = v.Range();
  EXPECT_EQ(r.NumberLowerBound().Value.Int64IfExact(), 5);
  EXPECT_FALSE(r.NumberLowerBound().Inclusive);
  EXPECT_EQ(r.NumberUpperBound().Value.Int64IfExact(), 9);
  EXPECT_FALSE(r.NumberUpperBound().Inclusive);
  // Refining again starts from the bounds in v, where 4 is looser than 5 exclusive, so the result
  // equals v.
  auto v2 = v.Refine().NumberLowerBound(Num(4), true).Build().value();
  EXPECT_TRUE(v2.RawEquals(v));
  // The shorter prefix agrees with the longer one already held and must not shorten it.
  auto p = UnknownVal(S()).Refine().StringPrefixFull("abc").StringPrefixFull("ab").Build().value();
  EXPECT_EQ(p.Range().StringPrefix(), "abc");
  auto marked = UnknownVal(S()).Mark(SensitiveMark()).Refine().NotNull().Build().value();
  EXPECT_TRUE(marked.HasMark(SensitiveMark()));
  EXPECT_TRUE(marked.Range().DefinitelyNotNull());
}

TEST(RefineTest, StringPrefixRule) {
  struct Case {
    // What is kept drops the last grapheme cluster, since later text could still change it. "ab"
    // keeps "a"; e with a combining accent is a single cluster and keeps nothing. The unfinished
    // sequence E2 82 is cut off first and then c is dropped, so "ab" remains. An invalid first
    // byte leaves no text at all.
    std::string in, kept;
  } cases[] = {
      {"ab", "a"},
      {"e\u0301", ""},
      {std::string(125, 'x') + "abc\xE2\x82", std::string(125, 'x') + "ab"},
      {"abc\xE2\x82", "ab"},
      {"", ""},
      {"\xff"
       "abc",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SafeStringPrefix(c.in), c.kept);
    auto v = UnknownVal(S()).Refine().StringPrefix(c.in).Build().value();
    EXPECT_EQ(v.Range().StringPrefix(), c.kept);
    if (c.kept.empty()) {
      // An empty safe prefix adds no refinement, so the value equals a plain unknown string.
      EXPECT_TRUE(v.RawEquals(UnknownVal(S())));
    }
  }
  // StringPrefixFull keeps the last cluster, unlike StringPrefix, which would reduce "{" to
  // nothing.
  auto brace = UnknownVal(S()).Refine().StringPrefixFull("{").Build().value();
  EXPECT_EQ(brace.Range().StringPrefix(), "{");
  // The step itself throws; Build is not needed to see the misuse.
  EXPECT_THROW(UnknownVal(S()).Refine().StringPrefixFull("\xff"), MisuseError);
}

TEST(RangeTest, KnownValues) {
  ValueRange n = NumberIntVal(4).Range();
  EXPECT_TRUE(n.DefinitelyNotNull());
  EXPECT_TRUE(n.NumberLowerBound().Present && n.NumberLowerBound().Inclusive);
  EXPECT_EQ(n.NumberUpperBound().Value.Int64IfExact(), 4);
  EXPECT_EQ(StringVal("hey").Range().StringPrefix(), "hey");
  // The mark does not hide the length: Range reads the list beneath it.
  ValueRange l = ListVal({StringVal("a"), StringVal("b")})->Mark(SensitiveMark()).Range();
  EXPECT_EQ(l.LengthLowerBound(), 2);
  EXPECT_EQ(l.LengthUpperBound(), 2);
  ValueRange nul = NullVal(N()).Range();
  EXPECT_TRUE(nul.CouldBeNull());
  // A known null has no number bound, and the absent bound still reads as negative infinity.
  EXPECT_FALSE(nul.NumberLowerBound().Present);
  EXPECT_TRUE(nul.NumberLowerBound().Value == Number::NegativeInfinity());
  ValueRange dyn = DynamicVal().Range();
  EXPECT_TRUE(dyn.CouldBeNull());
  // With no refinements and no known kind, the length stays unbounded.
  EXPECT_EQ(dyn.LengthUpperBound(), INT64_MAX);
}

}  // namespace
}  // namespace ovpolicy::value
