/*
 * Checks the fast operators against the framework path by running both on every ordered pair from
 * one table of operands, and on each operand alone for the unary operators. Framework supplies the
 * expected value, while Qualifies and Is tell which operands the fast path has to handle. An
 * answer is demanded exactly when the operands qualify and the framework succeeds; otherwise the
 * fast path must give none. The inline entry point is held to the same results as the out-of-line
 * one.
 */
#include "value/fast_operator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "value/convert.h"
#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

// Operands of every kind and state, with the whole numbers at the edges of the inline form
// (overflow, an inexact quotient, division by zero, the minimum divided by -1).
struct Operand {
  // Shown in the trace, so that a failure names its operands, as in (max, 1).
  const char* name;
  TypedValue value;
};

// For numbers that an int64 can't hold, either too large or with a fraction.
TypedValue Parsed(const char* text) { return ParseNumberVal(text).value(); }

// The 30 entries make 900 ordered pairs for each binary operator, so operand order is covered too.
// A new entry widens both tests. The list of marked carries its mark on an element, which tells a
// check of top-level marks from one at any depth.
std::vector<Operand> Operands() {
  const Mark& sens = SensitiveMark();
  return {
      {"0", NumberIntVal(0)},
      {"1", NumberIntVal(1)},
      {"-1", NumberIntVal(-1)},
      {"2", NumberIntVal(2)},
      {"7", NumberIntVal(7)},
      {"-3", NumberIntVal(-3)},
      {"max", NumberIntVal(std::numeric_limits<std::int64_t>::max())},
      {"min", NumberIntVal(std::numeric_limits<std::int64_t>::min())},
      {"2^70", Parsed("1180591620717411303424")},
      {"0.5", Parsed("0.5")},
      {"-2.25", Parsed("-2.25")},
      {"\"a\"", StringVal("a")},
      {"\"b\"", StringVal("b")},
      {"\"5\"", StringVal("5")},
      {"\"true\"", StringVal("true")},
      {"true", True()},
      {"false", False()},
      {"null number", NullVal(ValueType::Number())},
      {"null bool", NullVal(ValueType::Bool())},
      {"null", NullVal(ValueType::Dynamic())},
      {"marked null", NullVal(ValueType::String()).Mark(sens)},
      {"list of marked", ListVal({NumberIntVal(1).Mark(sens)}).value()},
      {"unknown number", UnknownVal(ValueType::Number())},
      {"unknown bool", UnknownVal(ValueType::Bool())},
      {"dynamic", DynamicVal()},
      {"marked 7", NumberIntVal(7).Mark(sens)},
      {"marked true", True().Mark(sens)},
      {"marked \"a\"", StringVal("a").Mark(sens)},
      {"list", ListVal({NumberIntVal(1), NumberIntVal(2)}).value()},
      {"empty tuple", EmptyTupleVal()},
  };
}

bool Plain(const TypedValue& v) { return v.IsKnown() && !v.IsNull() && !v.IsMarked(); }
// A null or unknown number has the type Number but still fails here, because Plain is asked first.
bool Is(const TypedValue& v, TypeKind k) { return Plain(v) && v.Type().Kind() == k; }
bool IsPrimitive(const TypedValue& v) {
  return Is(v, TypeKind::Number) || Is(v, TypeKind::String) || Is(v, TypeKind::Bool);
}

// Whether the operands are of the operator's parameter types, known and unmarked: the fast
// path must then give the value, unless the framework fails.
bool Qualifies(Operator op, const TypedValue& a, const TypedValue& b) {
  // Looks at the operands alone: 1 divided by 0 qualifies, and whether the calculation succeeds is
  // left to Framework.
  switch (op) {
    case Operator::Or:
    case Operator::And: return Is(a, TypeKind::Bool) && Is(b, TypeKind::Bool);
    case Operator::Equal:
    case Operator::NotEqual:
      // Two primitives qualify even when their kinds differ, such as 7 and "a". The second part
      // admits a null beside a list or tuple, but not the marked null or a list with a marked
      // element.
      return (IsPrimitive(a) && IsPrimitive(b)) ||
             ((a.IsNull() || b.IsNull()) && !a.IsNoValue() && !b.IsNoValue() && a.IsKnown() &&
              b.IsKnown() && !a.ContainsMarked() && !b.ContainsMarked());
    default: return Is(a, TypeKind::Number) && Is(b, TypeKind::Number);
  }
}

// The framework path as operator expressions take it: each operand converted to its parameter's
// type, then the call; none where a conversion or the call fails.
std::optional<TypedValue> Framework(Operator op, std::vector<TypedValue> args) {
  const Function& fn = *OperatorFunction(op);
  auto params = fn.ParamsView();
  // `args` is the function's own copy, so entries can be replaced in place. `params[i]` is read
  // unchecked, so the operator's function needs a positional parameter for each argument.
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto c = Convert(args[i], params[i].Type);
    if (!c) return std::nullopt;
    args[i] = std::move(c).value();
  }
  auto r = fn.Call(args);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

// Must hold no unary operator: the unary test expects FastUnaryOperator to give none for each
// entry.
constexpr std::array<Operator, 13> kBinary = {
    Operator::Or,       Operator::And,         Operator::Equal,
    Operator::NotEqual, Operator::Greater,     Operator::GreaterOrEqual,
    Operator::Less,     Operator::LessOrEqual, Operator::Add,
    Operator::Subtract, Operator::Multiply,    Operator::Divide,
    Operator::Modulo};

TEST(FastOperatorTest, EveryBinaryOperatorBothWays) {
  const std::vector<Operand> operands = Operands();
  // Counts the pairs for which both paths gave a value to compare.
  int fast = 0;
  for (Operator op : kBinary) {
    for (const Operand& a : operands) {
      for (const Operand& b : operands) {
        SCOPED_TRACE(std::string(OperatorName(op)) + "(" + a.name + ", " + b.name + ")");
        std::optional<TypedValue> want = Framework(op, {a.value, b.value});
        std::optional<TypedValue> got = FastBinaryOperator(op, a.value, b.value);
        // Fails in both directions: when an answer is missing, and when one is given for operands
        // meant for the framework, such as a marked 7.
        EXPECT_EQ(got.has_value(), want.has_value() && Qualifies(op, a.value, b.value));
        // The expectation above doesn't stop the test, so either side may still be none here.
        if (got && want) {
          EXPECT_TRUE(got->RawEquals(*want)) << got->DebugString() << " vs " << want->DebugString();
          ++fast;
        }
        // The inline entry point gives exactly what the out-of-line one gives.
        std::optional<TypedValue> inlined = FastBinaryOperatorInline(op, a.value, b.value);
        // Has to stop the test on a mismatch, because `got` is dereferenced below on the strength
        // of `inlined` alone.
        ASSERT_EQ(inlined.has_value(), got.has_value());
        if (inlined) {
          EXPECT_TRUE(inlined->RawEquals(*got)) << inlined->DebugString();
        }
      }
    }
  }
  // Without this, a fast path that always gave none could leave the value comparison above unused.
  EXPECT_GT(fast, 0);
}

TEST(FastOperatorTest, UnaryOperatorsBothWays) {
  for (const Operand& a : Operands()) {
    for (Operator op : {Operator::Not, Operator::Negate}) {
      SCOPED_TRACE(std::string(OperatorName(op)) + "(" + a.name + ")");
      std::optional<TypedValue> want = Framework(op, {a.value});
      std::optional<TypedValue> got = FastUnaryOperator(op, a.value);
      // The kind each operator accepts; a marked or null operand of that kind must still give
      // none.
      const TypeKind k = op == Operator::Not ? TypeKind::Bool : TypeKind::Number;
      EXPECT_EQ(got.has_value(), want.has_value() && Is(a.value, k));
      if (got && want) {
        EXPECT_TRUE(got->RawEquals(*want)) << got->DebugString();
      }
      // Each entry point takes only its own kind of operator.
      EXPECT_FALSE(FastBinaryOperator(op, a.value, a.value).has_value());
      EXPECT_FALSE(FastBinaryOperatorInline(op, a.value, a.value).has_value());
    }
    for (Operator op : kBinary) EXPECT_FALSE(FastUnaryOperator(op, a.value).has_value());
  }
}

}  // namespace
}  // namespace ovpolicy::value
