#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "value/function.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::value {

/// The fifteen operations of the expression operators, in the order the language defines
/// them.
enum class Operator : std::uint8_t {
  Or,
  And,
  Not,
  Equal,
  NotEqual,
  Greater,
  GreaterOrEqual,
  Less,
  LessOrEqual,
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Negate,
};

/// The number of operators.
inline constexpr std::size_t kOperatorCount = 15;

/// The function that implements `op`; built once, shared and immutable.
const std::shared_ptr<const Function>& OperatorFunction(Operator op);
/// The result type of `op` (bool or number).
const ValueType& OperatorResultType(Operator op);
/// A short name of `op` for debugging, e.g. "add".
std::string_view OperatorName(Operator op);

/// Logical OR of two bools (`||`).
const Function& OrFunc();
/// Logical AND of two bools (`&&`).
const Function& AndFunc();
/// Logical NOT of a bool (`!`).
const Function& NotFunc();
/// Equality of any two values (`==`).
const Function& EqualFunc();
/// Inequality of any two values (`!=`).
const Function& NotEqualFunc();
/// First number greater than the second (`>`).
const Function& GreaterThanFunc();
/// First number greater than or equal to the second (`>=`).
const Function& GreaterThanOrEqualToFunc();
/// First number less than the second (`<`).
const Function& LessThanFunc();
/// First number less than or equal to the second (`<=`).
const Function& LessThanOrEqualToFunc();
/// Sum of two numbers (`+`).
const Function& AddFunc();
/// Difference of two numbers (binary `-`).
const Function& SubtractFunc();
/// Product of two numbers (`*`).
const Function& MultiplyFunc();
/// Quotient of two numbers (`/`).
const Function& DivideFunc();
/// Truncated remainder of two numbers (`%`).
const Function& ModuloFunc();
/// The number times -1 (unary `-`).
const Function& NegateFunc();

}  // namespace ovpolicy::value
