// Operators computed directly on plain operands, without the function framework.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <optional>

#include "value/operators.h"
#include "value/value.h"

namespace ovpolicy::value {

/// Binary operator `op` on `a` and `b`, computed directly when both are known, not null,
/// unmarked and of the operator's parameter types (numbers for arithmetic and comparisons,
/// bools for `Or` and `And`, numbers, strings or bools for equality) and the operation
/// succeeds; none otherwise (also for the unary operators), and the caller takes the framework
/// path (`OperatorFunction(op)->Call`), which gives the same value for every operand given here.
std::optional<TypedValue> FastBinaryOperator(Operator op, const TypedValue& a, const TypedValue& b);

/// Unary operator `op` (`Not` or `Negate`) on `a` under the same conditions; none otherwise.
std::optional<TypedValue> FastUnaryOperator(Operator op, const TypedValue& a);

}  // namespace ovpolicy::value
