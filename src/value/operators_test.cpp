/*
 * Tests the operator functions in three ways: what they declare, what they return, and whether
 * they can be shared. The first two tests are tables of rows run through OperatorFunction, with a
 * trace that names the row when a check fails. The last one calls addition, equality and a
 * conversion from eight threads at once and compares each result with a value computed on the
 * side.
 */
#include "value/operators.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "value/call_testing.h"
#include "value/convert_testing.h"

namespace ovpolicy::value {
namespace {

using namespace ovpolicy::value::testing;  // NOLINT

// One row of expected declarations. The four bools apply to every parameter of the operator, since
// both operands of a binary operator share the same flags.
struct Shape {
  Operator op;
  std::size_t params;
  ValueType paramType;
  bool null, unknown, dynamicType, marked;
  ValueType result;
};

TEST(OperatorsTest, ParametersAndResultTypes) {
  const ValueType& b = BoolT();
  const ValueType& n = NumT();
  const ValueType& d = DynT();
  std::vector<Shape> shapes = {
      {Operator::Or, 2, b, false, false, true, true, b},
      {Operator::And, 2, b, false, false, true, true, b},
      {Operator::Not, 1, b, false, false, true, true, b},
      {Operator::Equal, 2, d, true, true, true, false, b},
      {Operator::NotEqual, 2, d, true, true, true, false, b},
      {Operator::Greater, 2, n, false, true, true, true, b},
      {Operator::GreaterOrEqual, 2, n, false, true, true, true, b},
      {Operator::Less, 2, n, false, true, true, true, b},
      {Operator::LessOrEqual, 2, n, false, true, true, true, b},
      {Operator::Add, 2, n, false, false, true, false, n},
      {Operator::Subtract, 2, n, false, false, true, false, n},
      {Operator::Multiply, 2, n, false, false, true, false, n},
      {Operator::Divide, 2, n, false, false, true, false, n},
      {Operator::Modulo, 2, n, false, false, true, false, n},
      {Operator::Negate, 1, n, false, false, true, true, n},
  };
  // Catches an operator added without a row here, but only by count, so a row entered twice in
  // place of another would still pass.
  ASSERT_EQ(shapes.size(), kOperatorCount);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::string(OperatorName(s.op)));
    const Function& f = *OperatorFunction(s.op);
    std::vector<Parameter> params = f.Params();
    // A wrong count ends the whole test here, not just this row.
    ASSERT_EQ(params.size(), s.params);
    // No operator takes a variable number of arguments.
    EXPECT_FALSE(f.VarParam().has_value());
    for (const Parameter& p : params) {
      EXPECT_TRUE(p.Type == s.paramType);
      EXPECT_EQ(p.AllowNull, s.null);
      EXPECT_EQ(p.AllowUnknown, s.unknown);
      EXPECT_EQ(p.AllowDynamicType, s.dynamicType);
      EXPECT_EQ(p.AllowMarked, s.marked);
    }
    EXPECT_TRUE(OperatorResultType(s.op) == s.result);
  }
  // Compares addresses, not contents: the named accessor has to return the very object held in the
  // table.
  EXPECT_EQ(&AddFunc(), OperatorFunction(Operator::Add).get());
  EXPECT_EQ(&NegateFunc(), OperatorFunction(Operator::Negate).get());
  EXPECT_EQ(&OrFunc(), OperatorFunction(Operator::Or).get());
}

// One call and its outcome. A row that succeeds sets want and leaves error empty; a row that fails
// has no want and gives the message. The argIndex counts from zero and is set when one argument is
// to blame, and stays empty when the operation itself fails, as in 0 / 0.
struct OpCase {
  std::string name;
  Operator op;
  std::vector<TypedValue> args;
  std::optional<TypedValue> want;
  std::string error;
  std::optional<std::size_t> argIndex;
};

// Operators refine their results as not null, so an expected unknown has to carry the same
// refinement; a bare UnknownVal would still allow null.
TypedValue UnknownBool() { return RefineNotNull(UnknownVal(BoolT())); }
TypedValue UnknownNumber() { return RefineNotNull(UnknownVal(NumT())); }
TypedValue Inf(bool negative) {
  return NumberVal(negative ? Number::NegativeInfinity() : Number::PositiveInfinity());
}

// Null is reported ahead of unknown: with an unknown first operand and a null second one, the row
// expects an error at index 1 and not an unknown result.
TEST(OperatorsTest, Calls) {
  // An unknown number from 1 to 5, both ends included. It can't equal 7 and is surely less than
  // 10, so those rows have definite answers. Against 5 the answer stays open, because 1 < 5 holds
  // and 5 < 5 does not.
  TypedValue oneToFive = UnknownVal(NumT())
                             .Refine()
                             .NotNull()
                             .NumberLowerBound(Number::FromInt64(1), true)
                             .NumberUpperBound(Number::FromInt64(5), true)
                             .Build()
                             .value();
  // Some rows fix choices that are easy to get wrong. Equality of different types is false and not
  // an error, as in 1 == "1". A mark deep inside a list ends up on the whole result. The remainder
  // is truncated and takes the sign of the first operand: -7 is -2 * 3 - 1, so -7 % 3 is -1.
  // Dividing 1 by 0 gives positive infinity, while 0 / 0 is an error.
  std::vector<OpCase> cases = {
      // logic
      {"true or unknown", Operator::Or, {True(), UnknownVal(BoolT())}, UnknownBool(), "", {}},
      {"false and true", Operator::And, {False(), True()}, False(), "", {}},
      {"true and true", Operator::And, {True(), True()}, True(), "", {}},
      {"false or true", Operator::Or, {False(), True()}, True(), "", {}},
      {"not true", Operator::Not, {True()}, False(), "", {}},
      {"not null", Operator::Not, {NullVal(BoolT())}, std::nullopt, "argument must not be null", 0},
      {"null and unknown",
       Operator::And,
       {UnknownVal(BoolT()), NullVal(BoolT())},
       std::nullopt,
       "argument must not be null",
       1},
      {"marked and", Operator::And, {Sens(True()), True()}, Sens(True()), "", {}},
      {"dynamic or", Operator::Or, {DynamicVal(), True()}, UnknownBool(), "", {}},
      // equality
      {"null == null", Operator::Equal, {NullVal(DynT()), NullVal(DynT())}, True(), "", {}},
      {"null == 1", Operator::Equal, {NullVal(DynT()), Num(1)}, False(), "", {}},
      {"1 == \"1\"", Operator::Equal, {Num(1), Str("1")}, False(), "", {}},
      {"1 != 2", Operator::NotEqual, {Num(1), Num(2)}, True(), "", {}},
      {"unknown == 1", Operator::Equal, {UnknownVal(NumT()), Num(1)}, UnknownBool(), "", {}},
      {"range excludes", Operator::Equal, {oneToFive, Num(7)}, False(), "", {}},
      {"dynamic == 1", Operator::Equal, {DynamicVal(), Num(1)}, UnknownBool(), "", {}},
      {"sensitive == 1", Operator::Equal, {Sens(Num(1)), Num(1)}, Sens(True()), "", {}},
      {"deep marks reach the result",
       Operator::Equal,
       {L({Sens(Num(1))}), L({Num(1)})},
       Sens(True()),
       "",
       {}},
      {"no-value", Operator::Equal, {TypedValue(), Num(1)}, std::nullopt, "a value is required", 0},
      // comparison
      {"1 < 2", Operator::Less, {Num(1), Num(2)}, True(), "", {}},
      {"2 <= 2", Operator::LessOrEqual, {Num(2), Num(2)}, True(), "", {}},
      {"2 > 3", Operator::Greater, {Num(2), Num(3)}, False(), "", {}},
      {"3 >= 3", Operator::GreaterOrEqual, {Num(3), Num(3)}, True(), "", {}},
      {"-inf < 1", Operator::Less, {Inf(true), Num(1)}, True(), "", {}},
      {"range below", Operator::Less, {oneToFive, Num(10)}, True(), "", {}},
      {"range touching", Operator::Less, {oneToFive, Num(5)}, UnknownBool(), "", {}},
      {"null < 1",
       Operator::Less,
       {NullVal(NumT()), Num(1)},
       std::nullopt,
       "argument must not be null",
       0},
      {"null < unknown",
       Operator::Less,
       {UnknownVal(NumT()), NullVal(NumT())},
       std::nullopt,
       "argument must not be null",
       1},
      {"marked comparison", Operator::Greater, {Sens(Num(2)), Num(1)}, Sens(True()), "", {}},
      {"dynamic comparison", Operator::Greater, {DynamicVal(), Num(1)}, UnknownBool(), "", {}},
      // arithmetic
      {"1 + 2", Operator::Add, {Num(1), Num(2)}, Num(3), "", {}},
      {"1 - 3", Operator::Subtract, {Num(1), Num(3)}, Num(-2), "", {}},
      {"6 * 7", Operator::Multiply, {Num(6), Num(7)}, Num(42), "", {}},
      {"7 / 2", Operator::Divide, {Num(7), Num(2)}, ParseNumberVal("3.5").value(), "", {}},
      {"-7 % 3", Operator::Modulo, {Num(-7), Num(3)}, Num(-1), "", {}},
      {"1 / 0", Operator::Divide, {Num(1), Num(0)}, Inf(false), "", {}},
      {"0 / 0",
       Operator::Divide,
       {Num(0), Num(0)},
       std::nullopt,
       "can't divide zero by zero or infinity by infinity",
       {}},
      {"inf + -inf",
       Operator::Add,
       {Inf(false), Inf(true)},
       std::nullopt,
       "can't compute sum of opposing infinities",
       {}},
      {"inf - inf",
       Operator::Subtract,
       {Inf(false), Inf(false)},
       std::nullopt,
       "can't subtract infinity from itself",
       {}},
      {"0 * inf",
       Operator::Multiply,
       {Num(0), Inf(true)},
       std::nullopt,
       "can't multiply zero by infinity",
       {}},
      {"5 % 0",
       Operator::Modulo,
       {Num(5), Num(0)},
       std::nullopt,
       "can't compute modulo by zero",
       {}},
      {"inf % 2",
       Operator::Modulo,
       {Inf(false), Num(2)},
       std::nullopt,
       "can't compute modulo of infinity",
       {}},
      {"null + 1",
       Operator::Add,
       {NullVal(NumT()), Num(1)},
       std::nullopt,
       "argument must not be null",
       0},
      {"null + unknown",
       Operator::Add,
       {NullVal(DynT()), UnknownVal(NumT())},
       std::nullopt,
       "argument must not be null",
       0},
      {"unknown + 1", Operator::Add, {Sens(UnknownVal(NumT())), Num(1)}, UnknownNumber(), "", {}},
      {"dynamic + 1", Operator::Add, {DynamicVal(), Num(1)}, UnknownNumber(), "", {}},
      {"marked product", Operator::Multiply, {Sens(Num(2)), Num(3)}, Sens(Num(6)), "", {}},
      {"string operand", Operator::Add, {Str("1"), Num(1)}, std::nullopt, "number required", 0},
      {"-sensitive 5", Operator::Negate, {Sens(Num(5))}, Sens(Num(-5)), "", {}},
      {"-unknown", Operator::Negate, {UnknownVal(NumT())}, UnknownNumber(), "", {}},
      {"-null", Operator::Negate, {NullVal(NumT())}, std::nullopt, "argument must not be null", 0},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper gets both the wanted value and the wanted error, so successes and failures run
    // through the same line.
    ExpectCallResult(OperatorFunction(c.op)->Call(c.args), c.want, c.error, c.argIndex);
  }
}

// The operator functions are shared by every evaluation: calls from many threads at once
// must all see the same, correct results.
TEST(OperatorsTest, SharedAcrossThreads) {
  // One list is read by all threads, and the mark sits on an element, not on the list itself.
  const TypedValue list = L({Sens(Str("a")), Str("b")});
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock or atomic.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop goes on changing t; the list and the counters
    // are captured by reference and outlive the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Only the second operand is marked, yet the sum must be: for i = 10 and t = 3 the
        // expected result is a sensitive 13.
        Expected<TypedValue, CallError> sum =
            AddFunc().Call(std::vector<TypedValue>{Num(i), Sens(Num(t))});
        // The lists differ only in the mark on "a", so they compare as equal and the answer
        // carries the mark.
        Expected<TypedValue, CallError> eq =
            EqualFunc().Call(std::vector<TypedValue>{list, L({Str("a"), Str("b")})});
        // In the converted set the mark moves from the element to the set as a whole, which is
        // what the comparison below expects.
        Expected<TypedValue, ConvertError> conv = Convert(list, SetT(StrT()));
        // Each has_value() comes before the matching arrow, so a failed call counts as a failure
        // and its missing value is not read.
        bool ok = sum.has_value() && sum->RawEquals(Sens(Num(i + t))) && eq.has_value() &&
                  eq->RawEquals(Sens(True())) && conv.has_value() &&
                  conv->RawEquals(Sens(S({Str("a"), Str("b")})));
        // Failures are counted here and asserted after the threads end, which gives at most one
        // report for each thread instead of up to 2000.
        if (!ok) ++failures[t];
      }
    });
  }
  // Joining has to come before the counters are read, and also before the vector is destroyed,
  // since destroying a thread that is still joinable ends the program.
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace ovpolicy::value
