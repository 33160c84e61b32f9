// Operators computed directly on plain operands, without the function framework.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <cstdint>
#include <optional>

#include "value/operators.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// Binary operator `op` on `a` and `b`, computed directly when both are known, not null,
/// unmarked and of the operator's parameter types (numbers for arithmetic and comparisons,
/// bools for `Or` and `And`, numbers, strings or bools for equality) and the operation
/// succeeds, and for equality of known values without marks where one is null; none otherwise
/// (also for the unary operators), and the caller takes the framework path
/// (`OperatorFunction(op)->Call`), which gives the same value for every operand given here.
std::optional<TypedValue> FastBinaryOperator(Operator op, const TypedValue& a, const TypedValue& b);

/// `op` on two whole numbers held in their handles, computed inline: everything but an
/// overflow, an inexact or undefined quotient and the operators that take no numbers, for which
/// it gives none. The result is what `FastBinaryOperator` gives for the two numbers.
inline std::optional<TypedValue> InlineIntOperator(Operator op, std::int64_t x, std::int64_t y) {
  std::int64_t r = 0;
  switch (op) {
    case Operator::Add:
      if (__builtin_add_overflow(x, y, &r)) return std::nullopt;
      return NumberIntVal(r);
    case Operator::Subtract:
      if (__builtin_sub_overflow(x, y, &r)) return std::nullopt;
      return NumberIntVal(r);
    case Operator::Multiply:
      if (__builtin_mul_overflow(x, y, &r)) return std::nullopt;
      return NumberIntVal(r);
    case Operator::Divide:
      if (y == 0 || (x == INT64_MIN && y == -1) || x % y != 0) return std::nullopt;
      return NumberIntVal(x / y);
    case Operator::Modulo:
      if (y == 0) return std::nullopt;
      return NumberIntVal(y == 1 || y == -1 ? 0 : x % y);
    case Operator::Equal: return BoolVal(x == y);
    case Operator::NotEqual: return BoolVal(x != y);
    case Operator::Greater: return BoolVal(x > y);
    case Operator::GreaterOrEqual: return BoolVal(x >= y);
    case Operator::Less: return BoolVal(x < y);
    case Operator::LessOrEqual: return BoolVal(x <= y);
    default: return std::nullopt;
  }
}

/// `FastBinaryOperator`, with two whole numbers held in their handles (the common case of loops
/// and conditions) computed inline, without a call.
inline std::optional<TypedValue> FastBinaryOperatorInline(Operator op, const TypedValue& a,
                                                          const TypedValue& b) {
  if (a.IsInlineInt() && b.IsInlineInt()) {
    if (auto r = InlineIntOperator(op, *a.Int64IfExact(), *b.Int64IfExact())) return r;
  }
  return FastBinaryOperator(op, a, b);
}

/// Unary operator `op` (`Not` or `Negate`) on `a` under the same conditions; none otherwise.
std::optional<TypedValue> FastUnaryOperator(Operator op, const TypedValue& a);

}  // namespace ovpolicy::value
